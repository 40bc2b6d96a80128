// bonkara-host: a stand-in for the host game Bonkara, for the demo and the
// end-to-end tests. It does what Bonkara does around a module run: keeps a
// host directory (players.dat, namelist.dat, igm.dat, bonkara.exe), writes
// the node files of a caller's node, and runs the module's command line
// from igm.dat with "*" replaced by the node, then reports how it ended.
//
// The stand-in is not part of the module: it uses POSIX directly, and the
// module's whole-file replacement for igm.dat, as the module's installer
// does.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/replace_file.h"
#include "platform/lines/hostline.h"
#include "platform/lines/setting.h"
#include "platform/os/halt.h"

namespace fs = std::filesystem;

namespace {

const char* const ModuleLabel = "`%W`7ardwhistle";
const char* const HostFiles[] = {"players.dat", "namelist.dat", "igm.dat", "bonkara.exe"};

const char* const UsageText =
               "usage:\n"
               "  bonkara-host create DIR [--from SRC]\n"
               "      make a host directory, copied from SRC (default: the demo host, installed\n"
               "      in share/wardwhistle/host beside the program's bin/)\n"
               "  bonkara-host node DIR NODE --caller NAME --minutes N\n"
               "                    [--port P] [--speed S] [--irq TEXT] [--driver 0|fossil]\n"
               "      write timeleft.NODE, bonkara.NODE, modem.NODE (node 0: .0, .cfg, .cfg)\n"
               "  bonkara-host install DIR MODULEDIR\n"
               "      add the module's two lines to DIR/igm.dat, as its installer does\n"
               "  bonkara-host run DIR NODE\n"
               "      run the module's command line from DIR/igm.dat for NODE in DIR\n"
               "  bonkara-host --help\n"
               "      print this usage\n";

int Usage() {
  std::fputs(UsageText, stderr);
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "bonkara-host: %s\n", message.c_str());
  return 2;
}

// Options after the positional arguments: --name value pairs.
std::optional<std::map<std::string, std::string>> ParseOptions(const std::vector<std::string>& args,
                                                               size_t from) {
  std::map<std::string, std::string> options;
  for (size_t i = from; i < args.size(); i += 2) {
    if (args[i].rfind("--", 0) != 0 || i + 1 >= args.size()) {
      Fail("expected --option VALUE, got \"" + args[i] + "\"");
      return std::nullopt;
    }
    options[args[i].substr(2)] = args[i + 1];
  }
  return options;
}

bool ReadFile(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return true;
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return static_cast<bool>(out);
}

// Lines of a DOS text file: CR LF, a lone LF or a lone CR end a line.
std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == 26) break;  // Ctrl-Z ends a DOS text file
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string DosLines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\r\n";
  return all;
}

// A value that goes on a line of its own must not carry a line end.
bool HasControl(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 32 || c == 127) return true;
  }
  return false;
}

bool IsNumber(const std::string& text) {
  if (text.empty()) return false;
  size_t start = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (start == text.size()) return false;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The demo host directory, for create without --from: the source tree's
// when WW_SOURCE_DIR names one, else the one beside the program, installed
// (PREFIX/bin and PREFIX/share/wardwhistle/host) or in a build directory
// of the source tree (build/ and demo/host).
std::vector<fs::path> DemoHostCandidates() {
  std::vector<fs::path> candidates;
  if (const char* source = std::getenv("WW_SOURCE_DIR")) candidates.push_back(fs::path(source) / "demo/host");
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path beside = self.parent_path().parent_path();
    candidates.push_back(beside / "share/wardwhistle/host");
    candidates.push_back(beside / "demo/host");
  }
  return candidates;
}

// ---- create ---------------------------------------------------------------

int Create(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage();
  auto options = ParseOptions(args, 2);
  if (!options) return 2;
  fs::path dir = args[1];
  fs::path from;
  if (options->count("from")) {
    from = (*options)["from"];
  } else {
    std::string looked;
    for (const fs::path& candidate : DemoHostCandidates()) {
      std::error_code ec;
      if (fs::exists(candidate / "players.dat", ec)) {
        from = candidate;
        break;
      }
      looked += (looked.empty() ? "" : ", ") + candidate.string();
    }
    if (from.empty()) return Fail("no demo host directory found (looked in " + looked + "); give --from SRC");
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail("cannot make " + dir.string() + ": " + ec.message());
  for (const char* name : HostFiles) {
    fs::copy_file(from / name, dir / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return Fail("cannot copy " + (from / name).string() + ": " + ec.message());
  }
  std::printf("host directory %s made from %s\n", dir.c_str(), from.c_str());
  return 0;
}

// ---- node -----------------------------------------------------------------

int Node(const std::vector<std::string>& args) {
  if (args.size() < 3) return Usage();
  auto parsed = ParseOptions(args, 3);
  if (!parsed) return 2;
  std::map<std::string, std::string>& options = *parsed;
  fs::path dir = args[1];
  std::string node = args[2];
  if (node.empty() || node.find('/') != std::string::npos || HasControl(node))
    return Fail("a node name is a plain file name extension, not \"" + node + "\"");
  if (!options.count("caller") || !options.count("minutes")) return Fail("node needs --caller and --minutes");

  std::string caller = options["caller"];
  std::string minutes = options["minutes"];
  std::string port = options.count("port") ? options["port"] : "0";
  std::string speed = options.count("speed") ? options["speed"] : "38400";
  std::string irq = options.count("irq") ? options["irq"] : "0";
  std::string driver = options.count("driver") ? options["driver"] : "0";
  if (driver == "fossil") driver = "FOSSIL";
  for (const std::string* value : {&caller, &irq, &driver}) {
    if (HasControl(*value)) return Fail("values must not hold control characters or line ends");
  }
  if (!IsNumber(minutes) || !IsNumber(port) || !IsNumber(speed))
    return Fail("--minutes, --port and --speed take decimal numbers");

  // Node 0 keeps timeleft.0 but names its other two files .cfg.
  std::string other = node == "0" ? "cfg" : node;
  std::vector<std::pair<std::string, std::vector<std::string>>> files = {
      {"timeleft." + node, {minutes}},
      {"bonkara." + other, {"Bonkara host stand-in", "node " + node, caller, minutes, "ANSI"}},
      {"modem." + other, {caller, port, irq, "N81", "ANSI", "Y", speed, "0", driver}},
  };
  for (const auto& [name, lines] : files) {
    if (!WriteFile(dir / name, DosLines(lines))) return Fail("cannot write " + (dir / name).string());
  }
  std::printf("node %s in %s: %s, %s minutes, port %s\n", node.c_str(), dir.c_str(), caller.c_str(),
              minutes.c_str(), port.c_str());
  return 0;
}

// ---- install --------------------------------------------------------------

// The halt's line ("Cannot write PATH: reason"), caught for a failure of
// the stand-in's own.
std::string HaltLine;

// The list replaced whole as the module's installer replaces it: under a
// temporary name, then renamed over it, its mode and owner kept, a link
// rewritten at its target. False, with the reason, when it could not be.
bool ReplaceWhole(const std::string& path, const std::vector<std::string>& lines, std::string& failure) {
  SetHaltReasonSink([](const std::string& line) { HaltLine = line; });
  SetStderrHeldQuery([] { return true; });  // the line is said once, as the stand-in's
  bool replaced = RunHalting([&] { ReplaceTextFile(path, lines); }) == 0;
  SetStderrHeldQuery(nullptr);
  SetHaltReasonSink(nullptr);
  ResetHalt();
  failure = HaltLine;
  if (!failure.empty()) failure[0] = char(std::tolower(static_cast<unsigned char>(failure[0])));
  return replaced;
}

int Install(const std::vector<std::string>& args) {
  if (args.size() != 3) return Usage();
  // The module runs in the host directory, so both must be absolute.
  std::string hostDir = fs::absolute(args[1]).lexically_normal().string();
  std::string moduleDir = fs::absolute(args[2]).lexically_normal().string();
  if (hostDir.empty() || hostDir.back() != '/') hostDir += "/";
  while (moduleDir.size() > 1 && moduleDir.back() == '/') moduleDir.pop_back();
  // Bonkara splits the command line at blanks.
  if (hostDir.find(' ') != std::string::npos || moduleDir.find(' ') != std::string::npos)
    return Fail("the host and module directories must not contain blanks");
  std::error_code ec;
  if (!fs::is_directory(moduleDir, ec))
    return Fail("the module directory " + moduleDir +
                (fs::exists(moduleDir, ec) ? " is not a directory" : " does not exist") +
                " (make it and put the module's files there)");

  fs::path igm = fs::path(hostDir) / "igm.dat";
  std::string bytes;
  if (!ReadFile(igm, bytes)) return Fail("igm.dat not found in " + hostDir);
  std::vector<std::string> lines = SplitLines(bytes);
  for (const std::string& line : lines) {
    if (line == ModuleLabel) {
      std::printf("already installed in %s\n", igm.c_str());
      return 0;
    }
  }
  lines.push_back(ModuleLabel);
  lines.push_back(moduleDir + "\\zot2.exe * " + hostDir + " " + moduleDir);
  std::string failure;
  if (!ReplaceWhole(igm.string(), lines, failure)) return Fail(failure);
  std::printf("installed into %s\n", igm.c_str());
  return 0;
}

std::vector<std::string> SplitBlanks(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// The DOS program path as a host path: "\" becomes "/", a drive is dropped.
std::string HostProgramPath(std::string path) {
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// ---- the report of the module's end ---------------------------------------

bool SameFile(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether standard error is where a WARDWHISTLE_COMn line puts a caller:
// the same file as standard input or output on a stdio line, as the
// descriptor of fd:N, as the device of tty:DEVICE. A setting that does not
// read puts nobody anywhere.
bool StderrReachesACaller() {
  struct stat err {};
  if (fstat(2, &err) != 0) return false;
  for (int index = 0; index < 4; ++index) {
    LineSetting setting;
    std::string error;
    if (!ParseLineSetting(HostLineSettingText(index), setting, error)) continue;
    std::vector<int> fds;
    if (setting.Kind == LineKind::Stdio) fds = {0, 1};
    if (setting.Kind == LineKind::Fd) fds = {setting.Fd};
    struct stat other {};
    for (int fd : fds) {
      if (fstat(fd, &other) == 0 && SameFile(other, err)) return true;
    }
    if (setting.Kind == LineKind::Tty && stat(setting.Device.c_str(), &other) == 0 && SameFile(other, err))
      return true;
  }
  return false;
}

// The report goes to standard error, never to standard output: on a stdio
// line that is the caller's, who has had his goodbye. Where standard error
// is the caller's too (a pty, classic inetd's socket) it is not written.
FILE* ReportStream() { return StderrReachesACaller() ? nullptr : stderr; }

void ReportTimeLeft(FILE* out, const fs::path& dir, const std::string& node) {
  std::string name = "timeleft." + node;
  std::string bytes;
  if (!ReadFile(dir / name, bytes)) {
    std::fprintf(out, "%s: missing\n", name.c_str());
    return;
  }
  std::vector<std::string> lines = SplitLines(bytes);
  for (size_t i = 0; i < lines.size(); ++i)
    std::fprintf(out, "%s line %zu: %s\n", name.c_str(), i + 1, lines[i].c_str());
  if (lines.empty()) std::fprintf(out, "%s: empty\n", name.c_str());
}

// How the module ended (its exit code, or the signal that killed it, as
// killedBy), the code the stand-in passes on and timeleft.NODE as it left it.
void Report(int killedBy, int code, const fs::path& dir, const std::string& node) {
  FILE* out = ReportStream();
  if (out == nullptr) return;
  if (killedBy == 0)
    std::fprintf(out, "bonkara-host: the module ended with exit code %d\n", code);
  else
    std::fprintf(out, "bonkara-host: the module was killed by signal %d\n", killedBy);
  std::fprintf(out, "exit code: %d\n", code);
  ReportTimeLeft(out, dir, node);
}

// ---- run ------------------------------------------------------------------

int Run(const std::vector<std::string>& args) {
  if (args.size() != 3) return Usage();
  fs::path dir = args[1];
  std::string node = args[2];
  if (node.empty() || HasControl(node) || node.find(' ') != std::string::npos)
    return Fail("a node name has no blanks or control characters");

  std::string bytes;
  if (!ReadFile(dir / "igm.dat", bytes)) return Fail("igm.dat not found in " + dir.string());
  std::vector<std::string> lines = SplitLines(bytes);
  std::optional<std::string> command;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == ModuleLabel) {
      command = lines[i + 1];
      break;
    }
  }
  if (!command) return Fail("Wardwhistle is not installed in " + (dir / "igm.dat").string());

  // The command line is split into words and run directly, never through a
  // shell: nothing in igm.dat is interpreted.
  std::vector<std::string> words = SplitBlanks(*command);
  if (words.empty()) return Fail("the module's command line is empty");
  for (std::string& word : words) {
    if (word == "*") word = node;
  }
  std::string program = HostProgramPath(words[0]);
  words[0] = program;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::fflush(stdout);
  std::fflush(stderr);
  // Like system(): the keyboard's interrupt and quit belong to the module.
  struct sigaction ignore {}, oldInt {}, oldQuit {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);

  pid_t child = fork();
  if (child < 0) return Fail(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    if (chdir(dir.c_str()) != 0) {
      std::fprintf(stderr, "bonkara-host: cannot enter %s: %s\n", dir.c_str(), std::strerror(errno));
      _exit(127);
    }
    execv(program.c_str(), argv.data());
    std::fprintf(stderr, "bonkara-host: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
    _exit(127);
  }

  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return Fail(std::string("waitpid: ") + std::strerror(errno));
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);

  int killedBy = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + killedBy;
  Report(killedBy, code, dir, node);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  if (command == "--help" && args.size() == 1) {
    std::fputs(UsageText, stdout);
    return 0;
  }
  if (command == "create") return Create(args);
  if (command == "node") return Node(args);
  if (command == "install") return Install(args);
  if (command == "run") return Run(args);
  return Usage();
}
