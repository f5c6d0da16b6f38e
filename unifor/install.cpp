// The members of the UNIFOR services in the formatter's table.

#include "menus.h"
#include "service_members.h"
#include "unifor_install.h"

namespace fmt_64::unifor {

namespace {

// Binds dropBreak to true, because the table's remote slot calls with the UniforCall alone: the
// server's answer loses one trailing line break, whereas UNIFOR_PLUS_TILDA passes false itself and
// keeps it.
int RemoteWhole(UniforCall& call) { return UniforRemote(call, true); }

}  // namespace

void InstallUniforServices() {
  UniforServiceTable table;
  table.single['4'] = &PrevCopyFmt;
  table.single['6'] = &UNIFOR_6;
  table.single['7'] = &refdbnex;
  table.single['8'] = &refdbnfst;
  table.single['D'] = &refdbn;
  table.single['J'] = &UNIFOR_J;
  table.single['L'] = &UNIFOR_L;
  table.single['O'] = &cumekz;
  table.single['U'] = &UNIFOR_U;
  table.single['V'] = &UNIFOR_V;
  table.single['W'] = &UNIFOR_W;
  table.single['Y'] = &cumfreekz;
  table.single['Z'] = &razmn;
  table.single['@'] = &UNIFOR_AT;
  table.single['#'] = &UNIFOR_HASH;
  // Keyed by the character after the '+': "+~12,word" is entry '~', and its member still gets the
  // whole argument, so it skips two characters itself where a single-character member such as
  // UNIFOR_AT skips one.
  table.plus['2'] = &UNIFOR_PLUS_2;
  table.plus['3'] = &UNIFOR_PLUS_3;
  table.plus['8'] = &UNIFOR_PLUS_8;
  table.plus['9'] = &UNIFOR_PLUS_9;
  table.plus['P'] = &postingdbn;
  table.plus['W'] = &UNIFOR_PLUS_W;
  table.plus['X'] = &UNIFOR_PLUS_X;
  table.plus['*'] = &UNIFOR_PLUS_ASTERISK;
  table.plus['~'] = &UNIFOR_PLUS_TILDA;
  table.plusPlus['C'] = &PersistentCounter;
  table.remote = &RemoteWhole;
  // Has to run before the hand-over below, since it adds its entries to this same local table.
  InstallMenuMembers(table);
  SetUniforServices(table);
}

}  // namespace fmt_64::unifor
