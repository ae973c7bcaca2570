// The commands of gridtool. Each takes the arguments after its name and
// returns the exit status; failures are thrown as Failure / UsageFailure.
#pragma once

#include <string>
#include <vector>

namespace gridtool {

using Arguments = std::vector<std::string>;

int RunInfo(const Arguments& args);
int RunImport(const Arguments& args);
int RunExport(const Arguments& args);
int RunConvert(const Arguments& args);
int RunHillshade(const Arguments& args);
int RunRender(const Arguments& args);
int RunFocal(const Arguments& args);
int RunCalc(const Arguments& args);
int RunColors(const Arguments& args);
int RunDemo(const Arguments& args);
int RunVersion(const Arguments& args);

struct Command {
  const char* name;
  const char* summary;
  int (*run)(const Arguments&);
};

const std::vector<Command>& Commands();

}  // namespace gridtool
