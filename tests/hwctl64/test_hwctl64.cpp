// hwctl64 against a fixture sysfs tree: the matching device's "authorized" flips, nothing else is touched, and
// identifiers that do not parse are refused before anything is written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// status is the tool's exit code, or -1 if the shell could not be started or the run did not end
// normally. out holds stdout and stderr together, in the order they reached the pipe.
struct Result {
  int status;
  std::string out;
};

// Runs the tool through the shell (arguments come quoted) with the fixture as its sysfs.
Result Tool(const std::string& root, const std::string& args) {
  // The assignment in front of the command sets the variable for this one run only. args goes to
  // the shell as it stands, so each caller must quote or escape the & itself, or the shell would
  // cut the command there.
  const std::string command = "ORVA_SYSFS_ROOT='" + root + "' '" ORVA_HWCTL64 "' " + args + " 2>&1";
  Result r{-1, {}};
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // Called only once fread has reached the end of the output: pclose waits for the child, and a
  // child still writing to a full pipe would never finish.
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A file that cannot be opened reads as an empty string, so a missing attribute differs from both
// "0" and "1".
std::string Read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Hwctl64 : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/orva-hwctl-XXXXXX";
    root = mkdtemp(tmpl);
    Device("1-1", "047e", "2892");
    Device("1-2", "0403", "6001");
    Device("usb1", "1d6b", "0002");
  }
  void TearDown() override { fs::remove_all(root); }
  void Device(const std::string& name, const std::string& vendor, const std::string& product) {
    const fs::path d = fs::path(root) / "bus/usb/devices" / name;
    fs::create_directories(d);
    std::ofstream(d / "idVendor") << vendor << "\n";
    std::ofstream(d / "idProduct") << product << "\n";
    // The newline matters: the tool writes a bare "0" or "1", so "1\n" means the file was never
    // written, while "1" means it was written again.
    std::ofstream(d / "authorized") << "1\n";
  }
  std::string Authorized(const std::string& name) { return Read(fs::path(root) / "bus/usb/devices" / name / "authorized"); }
  std::string root;
};

TEST_F(Hwctl64, DisablesAndEnablesOnlyTheMatchingDevice) {
  // The single quotes are for the shell. The double quotes inside them reach the tool, which has
  // to strip them itself.
  Result r = Tool(root, "'/ID:\"VID_047E&PID_2892\"' /t:1 /m:0");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "hwctl64: USB device VID_047E&PID_2892 at 1-1 disabled\n");
  EXPECT_EQ(Authorized("1-1"), "0");
  EXPECT_EQ(Authorized("1-2"), "1\n");
  EXPECT_EQ(Authorized("usb1"), "1\n");
  // As the program passes it (quotes removed by the command-line split), lower case, other options ignored.
  r = Tool(root, "/id:vid_047e\\&pid_2892 /t:1 /x:7 /m:1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Authorized("1-1"), "1");
}

TEST_F(Hwctl64, RefusesBadIdentifiersAndMissingModesWithoutWriting) {
  // One rule is broken per entry: too few digits, no PID, wrong order, a non-hex digit, too many
  // digits, an empty identifier, no identifier, no mode, a mode other than 0 or 1, and a /t value
  // that is no number.
  for (const char* args : {"/ID:VID_47E\\&PID_2892 /m:0", "/ID:VID_047E /m:0", "'/ID:PID_2892&VID_047E' /m:0",
                           "'/ID:VID_047G&PID_2892' /m:0", "'/ID:VID_047E&PID_28921' /m:0", "'/ID:' /m:0",
                           "/m:0", "'/ID:VID_047E&PID_2892'", "'/ID:VID_047E&PID_2892' /m:10",
                           "'/ID:VID_047E&PID_2892' /m:0 /t:x"}) {
    const Result r = Tool(root, args);
    // Refused arguments exit with 2, which keeps them apart from the 1 of a valid request that
    // failed.
    EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
  }
  // One check after the loop is enough, since a write by any of the runs would have removed the
  // newline.
  EXPECT_EQ(Authorized("1-1"), "1\n");
}

TEST_F(Hwctl64, FailsWhenNoDeviceMatchesOrTheAttributeCannotBeWritten) {
  Result r = Tool(root, "'/ID:VID_1234&PID_5678' /m:0");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("no USB device VID_1234&PID_5678"), std::string::npos) << r.out;
  // A folder in the attribute's place makes the write fail for root too, which file permissions
  // would not do.
  fs::remove(fs::path(root) / "bus/usb/devices/1-1/authorized");
  fs::create_directory(fs::path(root) / "bus/usb/devices/1-1/authorized");  // not writable as a file
  r = Tool(root, "'/ID:VID_047E&PID_2892' /t:0 /m:0");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("cannot write"), std::string::npos) << r.out;
}

TEST(Hwctl64Cli, VersionAndHelp) {
  const Result v = Tool("/nonexistent", "--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "hwctl64 " ORVA_VERSION "\n");
  const Result h = Tool("/nonexistent", "--help");
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("hwctl64 --help | --version\n"), std::string::npos) << h.out;
}

TEST(Hwctl64Rule, TheShippedRuleIsTheOneTheToolPrints) {
  const Result r = Tool("/nonexistent", "--udev-rule 'VID_047E&PID_2892'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Read(ORVA_UDEV_RULE));
  // Read gives "" for a missing rule file, so the comparison above could hold with both sides
  // empty. This line rules that out.
  EXPECT_NE(r.out.find("ATTR{idVendor}==\"047e\", ATTR{idProduct}==\"2892\""), std::string::npos);
  EXPECT_EQ(Tool("/nonexistent", "--udev-rule 'VID_04&PID_2892'").status, 2);
}

}  // namespace
