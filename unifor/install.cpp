// The members of the UNIFOR services in the formatter's table.

#include "service_members.h"
#include "unifor_install.h"

namespace fmt_64::unifor {

namespace {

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
  table.plus['3'] = &UNIFOR_PLUS_3;
  table.plus['P'] = &postingdbn;
  table.plus['~'] = &UNIFOR_PLUS_TILDA;
  table.plusPlus['C'] = &PersistentCounter;
  table.remote = &RemoteWhole;
  SetUniforServices(table);
}

}  // namespace fmt_64::unifor
