// gridtool: a command-line tool over the public grid9 API.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include <signal.h>
#include <sys/stat.h>

#include <grid9/errors.h>

#include "atomic_output.h"
#include "commands.h"
#include "errors.h"
#include "gdal_module.h"
#include "interrupt.h"
#include "text_format.h"

#ifndef GRIDTOOL_VERSION
#define GRIDTOOL_VERSION "unknown"
#endif

namespace gridtool {

int RunVersion(const Arguments& arguments) {
  if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::fputs("usage: gridtool version (or gridtool --version)\n"
               "\n"
               "Prints gridtool's version and whether its GDAL support is there: the\n"
               "module that import, export and info load when they meet a raster GDAL\n"
               "reads or writes, or a coordinate system to name (nothing else loads GDAL).\n",
               stdout);
    return 0;
  }
  if (!arguments.empty()) FailUsage("version: unexpected argument '" + arguments[0] + "' (see 'gridtool version --help')");
  std::printf("gridtool %s\n", GRIDTOOL_VERSION);
  // Whether the module is there, without loading GDAL.
  const std::string module = GdalModulePath();
  struct stat st;
  if (module.empty()) {
    std::printf("GDAL support: no (gridtool was built without GDAL)\n");
  } else if (stat(module.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::printf("GDAL support: yes (GDAL %s, module %s)\n", GdalBuildVersion(), module.c_str());
  } else {
    std::printf("GDAL support: no (its module %s is not installed)\n", module.c_str());
  }
  return 0;
}

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"info", "show what a grid file's header says (and, with --stats, its cells)", RunInfo},
      {"import", "make a grid file from an ASCII text grid (or, with GDAL, a GeoTIFF...)", RunImport},
      {"export", "write a grid file as an ASCII text grid (or, with GDAL, a GeoTIFF...)", RunExport},
      {"convert", "rewrite a grid file in another storage kind", RunConvert},
      {"hillshade", "add a hillshade layer to a grid file", RunHillshade},
      {"render", "draw a grid file as a PNG picture", RunRender},
      {"colors", "give a grid file a new colour ramp", RunColors},
      {"focal", "moving-window statistic (mean, min, max, sum)", RunFocal},
      {"calc", "map algebra: combine same-sized grids cell by cell", RunCalc},
      {"demo", "make, shade, render and describe a synthetic terrain", RunDemo},
      {"version", "print the version and whether GDAL support is there", RunVersion},
  };
  return commands;
}

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: gridtool COMMAND [ARGUMENTS] [OPTIONS]\n"
               "\n"
               "Commands:\n");
  for (const Command& c : Commands()) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
  std::fprintf(out,
               "\n"
               "Every command has --help. Errors are one line on standard error; the exit status is\n"
               "1 for a failure and 2 for a usage error. The library's own diagnostic lines are shown\n"
               "only with 'gridtool --verbose COMMAND ...' or GRIDTOOL_VERBOSE=1. Output files are\n"
               "written beside their target and renamed into place, so a failed command leaves no\n"
               "partial file; a symbolic link is written through to the file it names. export and\n"
               "render write a FIFO, a device or - (standard output) directly.\n");
}

int Main(int argc, char** argv) {
  if (argc >= 2 && argv[1] == std::string("--verbose")) {
    // Taken by main already; the command follows.
    ++argv;
    --argc;
  }
  if (argc < 2) {
    std::fprintf(stderr, "gridtool: missing command (see 'gridtool --help')\n");
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--version") return RunVersion(Arguments(argv + 2, argv + argc));
  if (name == "--help" || name == "-h" || name == "help") {
    if (name == "help" && argc > 2) {
      Arguments helpArgs = {"--help"};
      for (const Command& c : Commands()) {
        if (argv[2] == std::string(c.name)) return c.run(helpArgs);
      }
      std::fprintf(stderr, "gridtool: unknown command %s (see 'gridtool --help')\n", Quoted(argv[2]).c_str());
      return 2;
    }
    PrintUsage(stdout);
    return 0;
  }
  for (const Command& c : Commands()) {
    if (name == c.name) return c.run(Arguments(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "gridtool: unknown command %s (see 'gridtool --help')\n", Quoted(name).c_str());
  return 2;
}

}  // namespace
}  // namespace gridtool

namespace {

// Dies of the signal that interrupted the command, once everything the
// command had open has been closed and removed.
void DieOfPendingSignal() {
  const int sig = gridtool::PendingSignal();
  if (sig == 0) return;
  std::fflush(stdout);
  signal(sig, SIG_DFL);
  raise(sig);
}

// The library's diagnostic lines go to standard error, so that standard
// output holds only what a command prints (JSON for info --json).
void DiagnosticToStderr(const char* line, void*) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}

// An error is one line: the library's diagnostic lines ("File map could not
// be opened.") repeat what that line says, so they are shown only on
// request, by --verbose before the command or GRIDTOOL_VERBOSE set (and not 0).
bool Verbose(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--verbose") == 0) return true;
  const char* env = std::getenv("GRIDTOOL_VERBOSE");
  return env != nullptr && env[0] != '\0' && std::strcmp(env, "0") != 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit then fails with EFBIG, which every
  // write reports, instead of killing the process with its temporaries.
  signal(SIGXFSZ, SIG_IGN);
  grid9::SetDiagnosticSink(Verbose(argc, argv) ? DiagnosticToStderr : nullptr, nullptr);
  gridtool::InstallInterruptHandling();
  int status = 1;
  try {
    status = gridtool::Main(argc, argv);
  } catch (const gridtool::Interruption&) {
    DieOfPendingSignal();
    return 1;
  } catch (const gridtool::UsageFailure& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "gridtool: %s\n", gridtool::Printable(e.message).c_str());
    return 2;
  } catch (const gridtool::Failure& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "gridtool: %s\n", gridtool::Printable(e.message).c_str());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "gridtool: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gridtool: %s\n", gridtool::Printable(e.what()).c_str());
    return 1;
  }
  DieOfPendingSignal();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "gridtool: cannot write to standard output\n");
    return 1;
  }
  return status;
}
