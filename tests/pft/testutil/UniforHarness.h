// Calling the UNIFOR and DAROVE libraries directly, and the Python 3 oracles
// that some of their tests compare against.
#pragma once

#include <string>
#include <vector>

#include "TempDir.h"
#include "app_context.h"
#include "space.h"
#include "testutil/PftFixture.h"

namespace pfttest {

struct UniforResult {
  int code;
  std::string text;
  std::string arg;  // the argument as the member left it
};

// One UNIFOR call with fresh argument and output buffers.
UniforResult CallUnifor(kavro_01::TKavroSpace* space, const std::string& arg, int shelf = 0, int repeatIndex = 0);
// One DAROVE call.
std::string CallDarove(kavro_01::TKavroSpace* space, const std::string& arg, int shelf = 0, int repeatIndex = 0);

// A context with its character tables and a space without files (one shelf).
struct Scratch {
  AppPtr app;
  SpacePtr space;
};
Scratch MakeScratch();

// Runs the Python script (a path) with python3 and the arguments; true when
// it exited with 0. `output` receives its standard output.
bool RunPython(const std::string& script, const std::vector<std::string>& args, std::string* output = nullptr);
bool HavePython();

std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);

// Reads the whole file ("" when it is missing).
using testutil::ReadFile;

}  // namespace pfttest
