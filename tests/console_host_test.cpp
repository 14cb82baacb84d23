// vardok-host.exe end to end: --once, --script, the contact file and its
// failures, run as a child process with its output captured.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include "host/lib/contacts_file.h"
#include "host/serve/certificates.h"
#include "support/threads/unique_handle.h"

#include "tests/plugin_fixture.h"

namespace {

using HostRun = VardokTest::ProgramRun;

// Runs the console host with arguments and captures what it prints.
HostRun runHost(const std::string& program, const std::string& arguments, const char* display = nullptr,
               DWORD timeoutMs = 60000) {
  SetEnvironmentVariableA("DISPLAY", display);  // none: message boxes go to the console
  return VardokTest::runProgram("\"" + program + "\" " + arguments, true, timeoutMs);
}

std::string readFile(const std::string& path) {
  std::string text;
  const Quorlin::FileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return "<missing>";
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  return text;
}

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class ConsoleHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    base = std::string(folder) + "vardok-console-" + name;
    contacts = base + ".txt";
    script = base + "-script.txt";
    log = base + ".log";
    DeleteFileA((contacts + ".new").c_str());
  }
  static std::string write(const std::string& path, const std::string& text) {
    return VardokTest::writeFile(path, text);
  }
  HostRun host(const std::string& arguments, const char* display = nullptr) {
    return runHost(VardokTest::programFolder() + "vardok-host.exe",
                   "--no-color --log \"" + log + "\" --contacts \"" + contacts + "\" " + arguments, display);
  }

  std::string base, contacts, script, log;
};

TEST_F(ConsoleHostTest, OnceExitCodeIsTheWorstState) {
  const struct {
    const char* list;
    int exitCode;
    const char* state;
  } table[] = {
      {"Fine | 82 | 30 | yes | cmd /c echo fine\nOff | 82 | 30 | no | cmd /c exit 12\n", 0, "well"},
      {"Fine | 82 | 30 | yes | cmd /c echo fine\nWarn | 82 | 30 | yes | cmd /c exit 4\n", 1, "problem"},
      {"Warn | 82 | 30 | yes | cmd /c exit 4\nDown | 82 | 30 | yes | cmd /c exit 40\n", 2, "critical"},
  };
  for (const auto& row : table) {
    write(contacts, row.list);
    const HostRun run = host("--once");
    EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    EXPECT_NE(run.output.find(row.state), std::string::npos) << run.output;
    // --once never rewrites the file.
    EXPECT_EQ(readFile(contacts), row.list);
  }
}

TEST_F(ConsoleHostTest, ScriptChangesAreSavedAndCommentsKept) {
  const std::string original =
      "# my checks\n"
      "First | 82 | 30 | no | cmd /c echo first\n"
      "\n"
      "Second | 82 | 30 | no | cmd /c echo second | find \"s\"\n"
      "Other | 5 | 120 | no | not a check\n";
  write(contacts, original);
  write(script,
        "set 1 interval 45\n"
        "set 2 command cmd /c echo changed\n"
        "add Third | 82 | 10 | no | cmd /c exit 3\n"
        "menu 4\n"
        "wait 4 20\n"
        "remove 3\n"
        "list\n");
  const HostRun run = host("--script \"" + script + "\"");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(readFile(contacts),
            "# my checks\n"
            "First | 82 | 45 | no | cmd /c echo first\n"
            "\n"
            "Second | 82 | 30 | no | cmd /c echo changed\n"
            "Third | 82 | 10 | no | cmd /c exit 3\n");
  EXPECT_FALSE(exists(contacts + ".new"));
  EXPECT_NE(run.output.find("notification vardokFailed for Third"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("problem"), std::string::npos);
}

TEST_F(ConsoleHostTest, ShowRendersTheSettingsPage) {
  write(contacts, "Disk | 82 | 30 | yes | cmd /c echo disk\n");
  write(script, "show 1\n");
  const HostRun run = host("--script \"" + script + "\"");
  EXPECT_NE(run.output.find("Polecenie:  [cmd /c echo disk]"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Interwa\xC5\x82:   [30]"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[x] W\xC5\x82\xC4\x85" "czony"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[ Sprawd\xC5\xBA ]"), std::string::npos) << run.output;
}

TEST_F(ConsoleHostTest, MessageBoxesGoToTheConsoleWithoutADisplay) {
  write(contacts, "Echo | 82 | 30 | no | cmd /c echo boxed\n");
  write(script, "run 1\nwait 1 20\n");
  // No DISPLAY, and an empty one.
  for (const char* display : {static_cast<const char*>(nullptr), ""}) {
    const HostRun run = host("--script \"" + script + "\"", display);
    EXPECT_NE(run.output.find("message box \"cmd /c echo boxed\":\n    boxed"), std::string::npos) << run.output;
  }
}

TEST_F(ConsoleHostTest, BadFileNamesTheLineAndIsLeftAlone) {
  const std::string bad = "# header\nGood | 82 | 30 | yes | cmd /c exit 0\nBad | 82 | often | yes | cmd\n";
  write(contacts, bad);
  const HostRun run = host("--once");
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.output.find(contacts + ":3: the interval 'often' is not a number"), std::string::npos) << run.output;
  EXPECT_EQ(readFile(contacts), bad);
}

TEST_F(ConsoleHostTest, MissingDllIsAClearError) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  const std::string lonely = std::string(folder) + "vardok-lonely";
  CreateDirectoryA(lonely.c_str(), nullptr);
  const std::string copy = lonely + "\\vardok-host.exe";
  ASSERT_TRUE(CopyFileA((VardokTest::programFolder() + "vardok-host.exe").c_str(), copy.c_str(), FALSE));
  write(contacts, "Fine | 82 | 30 | yes | cmd /c exit 0\n");
  const HostRun run = runHost(copy, "--once --contacts \"" + contacts + "\"");
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.output.find("cannot load"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Vardok.dll"), std::string::npos) << run.output;
}

// The host's default list lives in %APPDATA%\Vardok; these tests point
// APPDATA at a folder of their own.
class DefaultListTest : public ConsoleHostTest {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(VardokHost::trustRootCertificate(VardokHost::certificateFolder() + "ca.pem", &error)) << error;
  }
  void SetUp() override {
    ConsoleHostTest::SetUp();
    appData = base + "-appdata";
    CreateDirectoryA(appData.c_str(), nullptr);
    CreateDirectoryA((appData + "\\Vardok").c_str(), nullptr);
    userList = appData + "\\Vardok\\contacts.txt";
    DeleteFileA(userList.c_str());
    char saved[MAX_PATH] = "";
    GetEnvironmentVariableA("APPDATA", saved, MAX_PATH);
    savedAppData = saved;
    SetEnvironmentVariableA("APPDATA", appData.c_str());
  }
  void TearDown() override { SetEnvironmentVariableA("APPDATA", savedAppData.c_str()); }
  HostRun defaultHost(const std::string& arguments) {
    return runHost(VardokTest::programFolder() + "vardok-host.exe", "--no-color --log \"" + log + "\" " + arguments);
  }
  std::string appData, userList, savedAppData;
};

TEST_F(DefaultListTest, AUserListThatCannotBeReadStopsTheHostAndIsKept) {
  const std::string mine = "Mine | 82 | 30 | yes | cmd /c exit 0\nAlso mine | 82 | 30 | no | cmd /c exit 1\n";
  write(userList, mine);
  {
    // Another program holds the file open, sharing nothing.
    const Quorlin::FileHandle held(
        CreateFileA(userList.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    const HostRun run = defaultHost("--once");
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_NE(run.output.find("contacts.txt"), std::string::npos) << run.output;
  }
  EXPECT_EQ(readFile(userList), mine);
  EXPECT_FALSE(exists(userList + ".new"));
}

TEST_F(DefaultListTest, TheDemoListIsWrittenOnlyWhereThereIsNoneAndItsPageIsServed) {
  const HostRun run = defaultHost("--once");
  // The status page's check reached the demo page, which the host served
  // without being asked to.
  EXPECT_NE(run.output.find("Serving the demo status page"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Serving"), std::string::npos);
  const size_t row = run.output.rfind("Status page");
  ASSERT_NE(row, std::string::npos) << run.output;
  EXPECT_EQ(run.output.substr(row, run.output.find('\n', row) - row).find("critical"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Serving it over HTTPS at https://localhost:48282/status"), std::string::npos);
  const size_t secure = run.output.rfind("Secure page");
  ASSERT_NE(secure, std::string::npos) << run.output;
  EXPECT_EQ(run.output.substr(secure, run.output.find('\n', secure) - secure).find("critical"), std::string::npos)
      << run.output;
  // The certificate of the HTTPS page, and the users in its JSON page.
  for (const char* name : {"Demo certificate", "Demo users"}) {
    const size_t at = run.output.rfind(name);
    ASSERT_NE(at, std::string::npos) << name << "\n" << run.output;
    const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
    EXPECT_EQ(line.find("critical"), std::string::npos) << line;
    EXPECT_NE(line.find(std::string(name) == "Demo users" ? "service.users " : "cert "), std::string::npos) << line;
  }
  // --once saves nothing; a session saves the demo list as the user's own.
  EXPECT_FALSE(exists(userList));
  write(script, "list\n");
  EXPECT_EQ(defaultHost("--script \"" + script + "\"").exitCode, 0);
  EXPECT_NE(readFile(userList).find("Status page | 82"), std::string::npos);
}

// A new user's first minute, on a Wine prefix made for it
// (tests/servers/with-new-prefix.sh, which sets VARDOK_NEW_PREFIX and makes
// the prefix trust the demo's certificate as scripts/run.sh does): the
// console host with the demo list raises no notification of a failure, and
// every check of the list is well at the end of the minute.
TEST(FirstMinute, TheConsoleHostShowsTheDemoListWell) {
  if (!getenv("VARDOK_NEW_PREFIX")) GTEST_SKIP() << "runs on a new Wine prefix (tests/servers/with-new-prefix.sh)";
  char appData[MAX_PATH] = "";
  GetEnvironmentVariableA("APPDATA", appData, MAX_PATH);
  ASSERT_FALSE(exists(std::string(appData) + "\\Vardok\\contacts.txt")) << "a list is there already";
  const std::string script = VardokTest::uniqueTempFile("vardok-first-minute", ".txt");
  VardokTest::writeFile(script, "sleep 60000\nlist\n");
  const HostRun run = runHost(VardokTest::programFolder() + "vardok-host.exe", "--no-color --script \"" + script + "\"", nullptr,
                              180000);
  DeleteFileA(script.c_str());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("notification vardok"), std::string::npos) << run.output;
  VardokHost::ContactsFile demo;
  std::string error;
  ASSERT_TRUE(VardokHost::parseContacts(VardokHost::kDefaultContacts, "demo", &demo, &error)) << error;
  // The table at the end of the minute: each check of the list is well.
  const size_t table = run.output.rfind("description");
  ASSERT_NE(table, std::string::npos) << run.output;
  for (const VardokHost::ContactEntry& entry : demo.contacts) {
    if (entry.network != 82 || !entry.enabled) continue;
    const size_t at = run.output.find(" " + entry.name + " ", table);
    ASSERT_NE(at, std::string::npos) << entry.name << "\n" << run.output;
    const std::string row = run.output.substr(at, run.output.find('\n', at) - at);
    EXPECT_NE(row.find("well"), std::string::npos) << row;
  }
}

// The Unix path of a Windows path, where Wine says it; empty elsewhere.
std::string unixPathOf(const std::string& windowsPath) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  const auto toUnix = reinterpret_cast<ToUnix>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name"));
  if (!toUnix) return std::string();
  wchar_t wide[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide, MAX_PATH);
  char* unixPath = toUnix(wide);
  if (!unixPath) return std::string();
  const std::string path = unixPath;
  HeapFree(GetProcessHeap(), 0, unixPath);
  return path;
}

// A Unix symbolic link at linkPath (a Windows path) to target (a Unix
// path), made by the system beneath Wine; false where there is none.
bool makeUnixLink(const std::string& target, const std::string& linkPath) {
  const std::string unixPath = unixPathOf(linkPath);
  if (unixPath.empty()) return false;
  // Wine splits a Unix program's command line as Windows does: double quotes.
  std::string command = "/bin/ln -sfn \"" + target + "\" \"" + unixPath + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  // A Unix program starts detached: wait until the folder lists the link.
  for (int i = 0; i < 100; ++i) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(linkPath.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    if (search != INVALID_HANDLE_VALUE || GetLastError() == ERROR_NO_MORE_FILES) return true;
    Sleep(50);
  }
  return false;
}

TEST_F(DefaultListTest, ALinkToNowhereIsNoMissingFileAndIsLeftAlone) {
  if (!makeUnixLink("/nonexistent/vardok-contacts.txt", userList)) GTEST_SKIP() << "no Unix links here";
  write(script, "list\n");
  const HostRun run = defaultHost("--script \"" + script + "\"");
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_NE(run.output.find(userList), std::string::npos) << run.output;
  // Still the link (its target still missing), not the demo list saved over it.
  EXPECT_EQ(GetFileAttributesA(userList.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(exists(userList + ".new"));
  DeleteFileA(userList.c_str());
}

TEST_F(DefaultListTest, SavingWritesThroughALink) {
  const std::string target = base + "-target.txt";
  write(target, "Mine | 82 | 30 | no | cmd /c exit 0\n");
  const std::string targetUnix = unixPathOf(target);
  if (targetUnix.empty()) GTEST_SKIP() << "no Unix links here";
  ASSERT_TRUE(makeUnixLink(targetUnix, userList));
  write(script, "set 1 interval 45\n");
  const HostRun run = defaultHost("--script \"" + script + "\"");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The target holds the change: the link was written through, not replaced.
  EXPECT_EQ(readFile(target), "Mine | 82 | 45 | no | cmd /c exit 0\n");
  EXPECT_EQ(readFile(userList), readFile(target));
  DeleteFileA(userList.c_str());
  DeleteFileA(target.c_str());
}

// A program's processes by image name.
int countProcesses(const char* image) {
  const Quorlin::SnapshotHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL ok = Process32First(snapshot.get(), &entry); ok; ok = Process32Next(snapshot.get(), &entry))
    if (_stricmp(entry.szExeFile, image) == 0) ++count;
  return count;
}

TEST_F(ConsoleHostTest, QuitEndsTheChecksChildrenAndReturnsPromptly) {
  // A copy of the test child under a name of its own: other tests running
  // beside this one start the test child too.
  const std::string program = base + "-child.exe";
  const std::string image = program.substr(program.find_last_of('\\') + 1);
  ASSERT_TRUE(CopyFileA((VardokTest::programFolder() + "vardok-test-child.exe").c_str(), program.c_str(), FALSE));
  const std::string child = "\"" + program + "\" sleep 600000";
  std::string list;
  for (int i = 0; i < 6; ++i) list += "Hung " + std::to_string(i) + " | 82 | 0 | yes | " + child + "\n";
  for (int i = 0; i < 6; ++i) list += "Failing " + std::to_string(i) + " | 82 | 0 | yes | no-such-program-vardok.exe\n";
  write(contacts, list);
  write(script, "sleep 1500\n");
  const int before = countProcesses(image.c_str());
  for (int round = 0; round < 5; ++round) {
    const DWORD start = GetTickCount();
    const HostRun run = host("--script \"" + script + "\"");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The script's 1.5 s, the host's start under Wine, and quitting.
    EXPECT_LE(GetTickCount() - start, 6000u) << "round " << round;
    EXPECT_EQ(countProcesses(image.c_str()), before) << "round " << round;
  }
}

TEST_F(ConsoleHostTest, WhatChecksPrintCannotDriveTheTerminalOrFloodIt) {
  // A title change, a bell and a screen clear, then a line of 100,000 bytes.
  const std::string nasty =
      write(base + "-nasty.txt", "\x1B]0;owned\x07\x1B[2J<velkaro:info>\x1B[31mred</velkaro:info>\n");
  const std::string wide = write(base + "-wide.txt", std::string(100000, 'w') + "\n");
  write(contacts, "Nasty | 82 | 30 | yes | cmd /c type " + nasty + "\nWide | 82 | 30 | yes | cmd /c type " + wide + "\n");
  const HostRun run = host("--once");
  EXPECT_EQ(run.output.find('\x1B'), std::string::npos);
  EXPECT_EQ(run.output.find('\x07'), std::string::npos);
  EXPECT_NE(run.output.find("\\x1B]0;owned\\x07\\x1B[2J"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\\x1B[31mred"), std::string::npos) << run.output;
  // Each line is cut, with the output's full size noted.
  EXPECT_LT(run.output.size(), 8000u);
  EXPECT_NE(run.output.find("... [100002 bytes]"), std::string::npos) << run.output.substr(0, 2000);
}

TEST_F(ConsoleHostTest, EveryTextReachesTheTerminalEscaped) {
  // A contact named with an escape sequence, a status text with a C1
  // control (byte 0x90 of Windows-1250), a description with a lone CR.
  const std::string status = write(base + "-c1.txt", "<velkaro:info>a\x90" "b</velkaro:info>over\rwritten\r\n");
  write(contacts, "\x1B[2Jname | 82 | 1 | yes | cmd /c type " + status + "\n");
  write(script, "wait 1 20\nshow 1\nadd \x1B]0;t\x07x | 82 | 30 | no | cmd /c exit 0\nremove 2\nlist\n");
  const HostRun run = host("--script \"" + script + "\"");
  EXPECT_EQ(run.output.find('\x1B'), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find('\x07'), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("\xC2\x90"), std::string::npos) << run.output;  // U+0090 itself
  EXPECT_NE(run.output.find("a\\u0090b"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("over\\x0Dwritten"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Added \\x1B]0;t\\x07x as 2"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Removed \\x1B]0;t\\x07x"), std::string::npos) << run.output;
}

TEST_F(ConsoleHostTest, HugeStatusAndPopupTextsAreCutAndTheLogIsBounded) {
  // 1 MB in the info and the notify tag of a failing check, every second.
  const std::string big(1u << 20, 'i');
  const std::string tags = write(base + "-tags.txt", "<velkaro:info>" + big + "</velkaro:info><velkaro:notify>" + big +
                                                       "</velkaro:notify>\n");
  write(contacts, "Loud | 82 | 1 | yes | cmd /c type " + tags + " & exit 4\n");
  write(script, "wait 1 20\nwait 1 20\nwait 1 20\nlist\n");
  DeleteFileA((log + ".1").c_str());
  const HostRun run = host("--verbose --log-size 600 --script \"" + script + "\"");
  EXPECT_LT(run.output.size(), 20000u);
  EXPECT_NE(run.output.find("... [1048576 bytes]"), std::string::npos) << run.output.substr(0, 3000);
  // The log starts over past its size, keeping one older file.
  const std::string kept = readFile(log), older = readFile(log + ".1");
  EXPECT_NE(older, "<missing>");
  EXPECT_LE(kept.size(), 600u);
  EXPECT_LE(older.size(), 600u);
}

TEST_F(ConsoleHostTest, TextTheCodePageCannotHoldIsRefusedBeforeItIsSaved) {
  write(contacts, "One | 82 | 30 | no | cmd /c exit 0\n");
  write(script, "add Two | 82 | 30 | no | cmd /c echo \xE6\x97\xA5\xE6\x9C\xAC\nset 1 command cmd /c echo \xE6\x97\xA5\n");
  const HostRun run = host("--script \"" + script + "\"");
  EXPECT_NE(run.output.find("add: the command has a character that Windows-1250 cannot hold"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("set: the command has a character that Windows-1250 cannot hold"), std::string::npos)
      << run.output;
  EXPECT_EQ(readFile(contacts), "One | 82 | 30 | no | cmd /c exit 0\n");
  // And the next start loads what was saved.
  EXPECT_EQ(host("--once").exitCode, 0);
}

TEST_F(ConsoleHostTest, ANameTheFileCannotHoldIsRefusedWithTheReason) {
  write(contacts, "One | 82 | 30 | no | cmd /c exit 0\n");
  write(script, "add #Two | 82 | 30 | no | cmd /c exit 0\n");
  const HostRun run = host("--script \"" + script + "\"");
  EXPECT_NE(run.output.find("add: a name may not begin with '#': the file would read the line as a comment"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(readFile(contacts), "One | 82 | 30 | no | cmd /c exit 0\n");
}

// One host at a time on a list: a second, console or desk, is refused
// naming the first and exits 3; a host killed leaves no lock behind.
TEST_F(ConsoleHostTest, ASecondHostOnTheListIsRefusedNamingTheFirst) {
  const std::string list = "One | 82 | 30 | no | cmd /c exit 0\n";
  write(contacts, list);
  write(script, "sleep 600000\n");
  SetEnvironmentVariableA("DISPLAY", nullptr);
  std::string commandLine = "\"" + VardokTest::programFolder() + "vardok-host.exe\" --no-color --log \"" + log +
                            "\" --contacts \"" + contacts + "\" --script \"" + script + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &started));
  const Quorlin::ProcessHandle first(started.hProcess);
  const Quorlin::ThreadHandle firstThread(started.hThread);
  const std::string lock = contacts + ".lock";
  // The first holds the list once its lock is there.
  for (int waited = 0; !exists(lock) && waited < 600; ++waited)
    ASSERT_EQ(WaitForSingleObject(first.get(), 100), static_cast<DWORD>(WAIT_TIMEOUT)) << "the first host ended";
  ASSERT_TRUE(exists(lock));
  const std::string holder = "in use by vardok-host.exe (process " + std::to_string(started.dwProcessId) + ")";

  const HostRun second = host("--script \"" + script + "\"");
  EXPECT_EQ(second.exitCode, 3) << second.output;
  EXPECT_NE(second.output.find(holder), std::string::npos) << second.output;
  const HostRun desk = VardokTest::runProgram(
      "\"" + VardokTest::programFolder() + "vardok-desk.exe\" --contacts \"" + contacts + "\"");
  EXPECT_EQ(desk.exitCode, 3) << desk.output << desk.errors;
  EXPECT_NE(desk.errors.find(holder), std::string::npos) << desk.errors;
  // A list checked once is not saved: --once takes no lock.
  EXPECT_EQ(host("--once").exitCode, 0);

  TerminateProcess(first.get(), 1);
  ASSERT_EQ(WaitForSingleObject(first.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_FALSE(exists(lock));
  write(script, "list\n");
  EXPECT_EQ(host("--script \"" + script + "\"").exitCode, 0);
  EXPECT_EQ(readFile(contacts), list);
}

TEST_F(ConsoleHostTest, ATypoInASleepOrWaitIsRefusedNotWaitedFor) {
  write(contacts, "One | 82 | 30 | no | cmd /c exit 0\n");
  write(script, "sleep -1\nsleep 99999999999\nwait 1 4294967\nwait 1 -5\nsleep 10\n");
  const DWORD start = GetTickCount();
  const HostRun run = host("--script \"" + script + "\"");
  EXPECT_LT(GetTickCount() - start, 30000u);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  size_t refused = 0;
  for (size_t at = run.output.find("from 0 to"); at != std::string::npos; at = run.output.find("from 0 to", at + 1))
    ++refused;
  EXPECT_EQ(refused, 4u) << run.output;
}

TEST_F(ConsoleHostTest, ChecksRunningLateAreToldAndListed) {
  // Twenty checks of 0.8 s at interval 1 for four workers (runs that short
  // keep their place in the pool while they wait): the queue falls behind,
  // and the plug-in says so; list shows it.
  std::string list;
  for (int i = 0; i < 20; ++i)
    list += "Slow " + std::to_string(i) + " | 82 | 1 | yes | \"" + VardokTest::programFolder() +
            "vardok-test-child.exe\" sleep 800\n";
  write(contacts, list);
  write(script, "sleep 9000\nlist\n");
  const HostRun run = host("--script \"" + script + "\"");
  const size_t late = run.output.find("Vardok: checks are running late: ");
  ASSERT_NE(late, std::string::npos) << run.output;
  EXPECT_NE(run.output.find(" runs wait", late), std::string::npos) << run.output;
  EXPECT_NE(readFile(log).find("checks are running late"), std::string::npos);
}

TEST_F(ConsoleHostTest, MessagesSayWhatWasDoneAndWhatIsWrong) {
  write(contacts, "One | 82 | 30 | no | cmd /c exit 0\n");
  write(script, "set 1 interval \" 7 \"\nset 1 enabled  no \n");
  HostRun run = host("--script \"" + script + "\"");
  EXPECT_NE(run.output.find("Set the interval of One to 7"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Set the enabled of One to no"), std::string::npos) << run.output;
  EXPECT_EQ(readFile(contacts), "One | 82 | 7 | no | cmd /c exit 0\n");
  // A file saved in Windows-1250 is not UTF-8, and the message says so.
  write(contacts, "Za\xBF\xF3\xB3\xE6 | 82 | 30 | no | cmd /c exit 0\n");
  run = host("--once");
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.output.find(":1: the name is not UTF-8: was the file saved as Windows-1250?"), std::string::npos)
      << run.output;
}

TEST_F(ConsoleHostTest, QuitNamesWhatChecksLeftRunning) {
  // The check starts a helper and ends by itself: the helper runs on, on
  // purpose, and quitting says so.
  write(contacts, "Spawner | 82 | 1 | yes | \"" + VardokTest::programFolder() + "vardok-test-child.exe\" spawn 6000\n");
  write(script, "wait 1 20\n");
  const HostRun run = host("--script \"" + script + "\"");
  EXPECT_NE(run.output.find("Still running, started by a check: vardok-test-child.exe (process "), std::string::npos)
      << run.output;
}

TEST_F(ConsoleHostTest, CtrlCEndsAWaitAndSavesAsQuitDoes) {
  write(contacts, "One | 82 | 30 | no | cmd /c exit 0\n");
  write(script, "set 1 interval 45\nsleep 60000\n");
  // A copy of the host under a name of its own, so that Ctrl-C reaches it
  // alone: under Wine a terminal's Ctrl-C is a SIGINT to the process, sent
  // here by the system beneath (pkill).
  const std::string copy = VardokTest::programFolder() + "vardok-host-ctrlc-" + std::to_string(GetCurrentProcessId()) + ".exe";
  ASSERT_TRUE(CopyFileA((VardokTest::programFolder() + "vardok-host.exe").c_str(), copy.c_str(), FALSE));
  HostRun run;
  std::thread hostThread([&] {
    run = runHost(copy, "--no-color --log \"" + log + "\" --contacts \"" + contacts + "\" --script \"" + script + "\"");
  });
  // Time for the host to start and reach its sleep (a Ctrl-C before the
  // sleep ends the script after its current line, saved all the same).
  Sleep(3000);
  std::string command = "/usr/bin/pkill -INT -f vardok-host-ctrlc-" + std::to_string(GetCurrentProcessId());
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION killer{};
  const bool sent = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &killer);
  if (killer.hProcess) CloseHandle(killer.hProcess);
  if (killer.hThread) CloseHandle(killer.hThread);
  const DWORD start = GetTickCount();
  hostThread.join();
  DeleteFileA(copy.c_str());
  if (!sent) GTEST_SKIP() << "no way to send Ctrl-C here";
  EXPECT_LT(GetTickCount() - start, 30000u) << "the host slept on";
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Saved "), std::string::npos) << run.output;
  EXPECT_EQ(readFile(contacts), "One | 82 | 45 | no | cmd /c exit 0\n");
}

TEST_F(ConsoleHostTest, ShowHidesAUrlsPassword) {
  write(contacts, "Web | 82 | 30 | no | https://user:pa ss/#?@localhost:1/x\n");
  write(script, "show 1\n");
  const HostRun run = host("--script \"" + script + "\"");
  EXPECT_EQ(run.output.find("pa ss"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[https://user:***@localhost:1/x]"), std::string::npos) << run.output;
}

// Two checks printing 17 MB each, at interval 0: what the host keeps is
// bounded (the last result of each contact and a short history), so its
// memory stops growing. scripts/stress.sh runs this for five minutes.
TEST_F(ConsoleHostTest, MemoryStaysBoundedWhateverChecksPrint) {
  const std::string child = "\"" + VardokTest::programFolder() + "vardok-test-child.exe\" write 17";
  std::string list;
  for (int i = 0; i < 2; ++i) list += "Big " + std::to_string(i) + " | 82 | 0 | yes | " + child + "\n";
  write(contacts, list);
  // Every contact has a last result before the first measurement.
  write(script, "wait 1 60\nwait 2 60\nmemory\nsleep 20000\nmemory\n");
  const HostRun run = host("--script \"" + script + "\"");
  std::vector<int> privateMiB;
  for (size_t at = run.output.find(", private "); at != std::string::npos; at = run.output.find(", private ", at + 1))
    privateMiB.push_back(std::atoi(run.output.c_str() + at + 10));
  ASSERT_EQ(privateMiB.size(), 2u) << run.output.substr(0, 3000);
  // Results of 16 MiB each came in between; none of them is kept twice.
  const size_t first = run.output.find("memory:");
  size_t results = 0;
  for (size_t at = run.output.find("Big ", first); at != std::string::npos; at = run.output.find("Big ", at + 1)) ++results;
  EXPECT_GE(results, 3u);
  EXPECT_LT(privateMiB[1] - privateMiB[0], 48) << privateMiB[0] << " then " << privateMiB[1] << " MiB, " << results
                                               << " results between";
  EXPECT_LT(privateMiB[1], 400);
}

TEST_F(ConsoleHostTest, ACharacterTheCodePageCannotHoldIsAnErrorNamingTheLine) {
  // "Zażółć" fits Windows-1250; the Japanese name does not.
  const std::string list = "# checks\nZa\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 | 82 | 30 | no | cmd /c exit 0\n"
                           "\xE5\x90\x8D\xE5\x89\x8D | 82 | 30 | no | cmd /c exit 0\n";
  write(contacts, list);
  const HostRun run = host("--once");
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_NE(run.output.find(contacts + ":3: the name has a character that Windows-1250 cannot hold"), std::string::npos)
      << run.output;
  EXPECT_EQ(readFile(contacts), list);
}

TEST_F(ConsoleHostTest, TwentyQuitsWithFailingChecksAllReturnPromptly) {
  std::string list;
  for (int i = 0; i < 8; ++i) list += "Failing " + std::to_string(i) + " | 82 | 0 | yes | no-such-program-vardok.exe\n";
  write(contacts, list);
  write(script, "sleep 300\n");
  for (int round = 0; round < 20; ++round) {
    const DWORD start = GetTickCount();
    const HostRun run = host("--script \"" + script + "\"");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The host's start under Wine, the script's 0.3 s and the quit.
    EXPECT_LE(GetTickCount() - start, 4000u) << "round " << round;
  }
}

}  // namespace
