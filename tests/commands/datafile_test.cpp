// Where the all-data images are found: beside the executable first, then in the
// user's and the system's data directories, with real files in a temporary tree.
#include "commands/commands.h"
#include "commands/datafile.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The file name every test looks for: put writes it, locate asks for it, and each expected path is
// a directory joined to it.
const char kEmpty[] = "all_sample_empty.alldata";

// Sets the data-directory variables for one test and puts the old values back.
class DataEnvironment
{
public:
    // For each of the three variables, the old value is saved (nullopt when it was unset) and the
    // variable is then set from values or unset, so a variable the case leaves out is absent
    // rather than taken from the shell running the tests.
    explicit DataEnvironment(const std::map<std::string, std::string> &values)
    {
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
            const char *old = getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            const auto value = values.find(name);
            if (value != values.end())
                setenv(name, value->second.c_str(), 1);
            else
                unsetenv(name);
        }
    }
    // Puts back every variable the constructor touched; an entry saved as nullopt is unset again
    // rather than set to an empty string.
    ~DataEnvironment()
    {
        for (const auto &[name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A tree with the places the program looks in: bin/ (the executable's directory),
// home/, data/ (a data home), sys1/ and sys2/ (system data directories).
class DataFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // All five directories exist for every test, so a case that puts no file still searches
        // existing, empty directories.
        for (const char *sub : {"bin", "home/.local/share/vorlane", "data/vorlane", "sys1/vorlane", "sys2/vorlane"})
            fs::create_directories(dir.file(sub));
    }

    // Only the path of the file is checked by the tests, never its three bytes.
    void put(const std::string &place) { writeBytes(dir.file(place + "/" + kEmpty), {1, 2, 3}); }

    // A failing return is reported through EXPECT_EQ, but the buffer is still returned so the path
    // comparison shows what was named.
    std::string locate(const std::string &directory)
    {
        char buffer[512];
        EXPECT_EQ(datafile_locate(directory.c_str(), kEmpty, buffer, sizeof buffer), DATAFILE_OK);
        return buffer;
    }

    TempDir dir;
};

TEST_F(DataFileTest, TakesTheFirstPlaceThatHoldsTheFile)
{
    const std::string home = dir.file("home"), data = dir.file("data");
    // A colon-separated system list, sys1 before sys2, the order the cases expect the search to
    // follow.
    const std::string systemDirs = dir.file("sys1") + ":" + dir.file("sys2");
    struct Case {
        const char *name;
        std::vector<std::string> places; // where the file lies
        std::map<std::string, std::string> environment;
        std::string expected;            // the place named
    };
    // In the last case no place holds the file, yet locate still succeeds and names the path
    // beside the executable.
    const std::vector<Case> cases = {
        {"beside the executable only", {"bin"}, {{"HOME", home}}, "bin"},
        {"beside wins over the data home", {"bin", "home/.local/share/vorlane"}, {{"HOME", home}}, "bin"},
        {"~/.local/share/vorlane", {"home/.local/share/vorlane"}, {{"HOME", home}}, "home/.local/share/vorlane"},
        {"$XDG_DATA_HOME/vorlane instead of ~/.local/share",
         {"home/.local/share/vorlane", "data/vorlane"}, {{"HOME", home}, {"XDG_DATA_HOME", data}}, "data/vorlane"},
        {"the data home before the system's", {"data/vorlane", "sys1/vorlane"},
         {{"XDG_DATA_HOME", data}, {"XDG_DATA_DIRS", systemDirs}}, "data/vorlane"},
        {"the system's directories in order", {"sys1/vorlane", "sys2/vorlane"},
         {{"XDG_DATA_DIRS", systemDirs}}, "sys1/vorlane"},
        {"a later system directory", {"sys2/vorlane"}, {{"XDG_DATA_DIRS", systemDirs}}, "sys2/vorlane"},
        {"relative and empty entries are skipped", {"sys2/vorlane"},
         {{"XDG_DATA_DIRS", "sys1::" + dir.file("sys2")}}, "sys2/vorlane"},
        {"nowhere: the place beside the executable", {}, {{"HOME", home}, {"XDG_DATA_DIRS", systemDirs}}, "bin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The tree is shared by every case of the loop, so each case first removes the file from
        // all places; otherwise an earlier case's file would be found first.
        for (const char *place : {"bin", "home/.local/share/vorlane", "data/vorlane", "sys1/vorlane", "sys2/vorlane"})
            fs::remove(dir.file(std::string(place) + "/" + kEmpty));
        for (const std::string &place : c.places)
            put(place);
        // The environment is a loop local, so each case's variables are restored before the next
        // case sets its own.
        DataEnvironment environment(c.environment);
        // The bin directory stands for the executable's directory.
        EXPECT_EQ(locate(dir.file("bin")), dir.file(c.expected + "/" + kEmpty));
    }
}

// What a refusal names: every directory looked in, in order, and the user's own one,
// where a file goes for one user.
TEST_F(DataFileTest, NamesTheDirectoriesLookedInAndTheUsersOwn)
{
    const std::string home = dir.file("home"), data = dir.file("data"), bin = dir.file("bin");
    struct Case {
        const char *name;
        std::map<std::string, std::string> environment;
        std::string searched;
        std::string own; // "" when there is none
    };
    // Entries are joined by ", ". Without XDG_DATA_DIRS the two /usr directories are searched;
    // with it set to "sys1::sys2" the empty and relative entries are dropped and no defaults are
    // added, leaving only sys1.
    const std::vector<Case> cases = {
        {"the defaults", {{"HOME", home}},
         bin + ", " + home + "/.local/share/vorlane, /usr/local/share/vorlane, /usr/share/vorlane",
         home + "/.local/share/vorlane"},
        {"the variables, relative entries left out",
         {{"HOME", home}, {"XDG_DATA_HOME", data}, {"XDG_DATA_DIRS", dir.file("sys1") + "::sys2"}},
         bin + ", " + data + "/vorlane, " + dir.file("sys1") + "/vorlane", data + "/vorlane"},
        {"no home at all", {}, bin + ", /usr/local/share/vorlane, /usr/share/vorlane", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DataEnvironment environment(c.environment);
        char buffer[512];
        EXPECT_EQ(datafile_directories(bin.c_str(), buffer, sizeof buffer), DATAFILE_OK);
        EXPECT_EQ(std::string(buffer), c.searched);
        // Without HOME or XDG_DATA_HOME there is no user directory: the call reports
        // DATAFILE_ERR_TOO_LONG and leaves the buffer empty.
        EXPECT_EQ(datafile_user_directory(buffer, sizeof buffer), c.own.empty() ? DATAFILE_ERR_TOO_LONG : DATAFILE_OK);
        EXPECT_EQ(std::string(buffer), c.own);
        // A buffer too small holds nothing rather than a cut-off list.
        char small[24];
        // Too small a buffer gives an error and an empty string, never a truncated prefix of the
        // list.
        EXPECT_EQ(datafile_directories(bin.c_str(), small, sizeof small), DATAFILE_ERR_TOO_LONG);
        EXPECT_EQ(std::string(small), "");
    }
}

TEST_F(DataFileTest, TakesOnlyRegularFiles)
{
    // A directory bearing the file's name beside the executable must be passed over, so the data
    // home's file is found.
    fs::create_directories(dir.file(std::string("bin/") + kEmpty));
    put("data/vorlane");
    DataEnvironment environment({{"XDG_DATA_HOME", dir.file("data")}});
    EXPECT_EQ(locate(dir.file("bin")), dir.file(std::string("data/vorlane/") + kEmpty));
}

TEST_F(DataFileTest, ATooLongDirectoryStillFindsADataDirectoryOrNamesNothing)
{
    // A 600-character name under the temp directory, never created, is longer than the 512-byte
    // buffer.
    const std::string deep = dir.file(std::string(600, 'd'));
    char buffer[512];
    {
        DataEnvironment environment({{"XDG_DATA_HOME", dir.file("data")}});
        // With no file anywhere the answer would be the path beside the executable, which does not
        // fit, so nothing is named.
        EXPECT_EQ(datafile_locate(deep.c_str(), kEmpty, buffer, sizeof buffer), DATAFILE_ERR_TOO_LONG);
        EXPECT_STREQ(buffer, "");
    }
    put("data/vorlane");
    DataEnvironment environment({{"XDG_DATA_HOME", dir.file("data")}});
    EXPECT_EQ(datafile_locate(deep.c_str(), kEmpty, buffer, sizeof buffer), DATAFILE_OK);
    EXPECT_EQ(std::string(buffer), dir.file(std::string("data/vorlane/") + kEmpty));
}

TEST_F(DataFileTest, TheLoadCommandSendsTheFileFromTheDataHome)
{
    put("data/vorlane");
    DataEnvironment environment({{"XDG_DATA_HOME", dir.file("data")}});
    // Whatever the command's constructor prints is captured and thrown away.
    testing::internal::CaptureStdout();
    CommandLoadEmpty empty;
    testing::internal::GetCapturedStdout();
    // The command text is "ac:" followed by the path that was found.
    EXPECT_EQ(std::string(empty.getCommandText()), "ac:" + dir.file(std::string("data/vorlane/") + kEmpty));
}

} // namespace
