/*
 * Tests the task list files. SaveNewTasks and BuildNewTasksText write TaskRecord lists as XML with
 * CRLF line ends and escaped attributes. LoadNewTasks reads them back, reporting an error and
 * moving an unreadable file aside. MigrateOldTasks converts an old task file and its partial
 * downloads through a set of file actions that FakeActions replaces with a log and a map of
 * existing file sizes. SaveElapsedFile and LoadElapsedFile keep a small little-endian table from
 * id to value.
 */
#include "download/TaskFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "download/DownUnits.h"
#include "platform/FileUtil.h"
#include "support/TempDir.h"

namespace ld {
namespace {

using ldtest::CTempDir;
using ldtest::ReadFile;
using ldtest::WriteFile;

// A game with a digest that is installing (stored as downloaded) and a tool with its launcher.
std::vector<TaskRecord> FixtureRecords() {
    TaskRecord game;
    game.id = 1001;
    game.type = 0;
    game.status = 6;
    game.errorKind = 0;
    // The name mixes UTF-8 text with &, < and >; the markup characters must be escaped while the
    // UTF-8 bytes pass through unchanged.
    game.name = "三国 & <传奇>";
    game.url = "http://dl.example.com/g/1001.rar";
    game.path = "/home/u/LDSoft/Games/1001/g.rar";
    game.digest = TextToDigest("0123456789abcdef0123456789abcdef");
    game.compIds = "3|7";
    // received and size exceed 32 bits, so the file must carry them as full 64-bit numbers.
    game.received = 5000000000;
    game.size = 6000000000;
    TaskRecord tool;
    tool.id = 77;
    tool.type = 2;
    tool.status = 3;
    tool.errorKind = 0;
    tool.name = "tool";
    tool.url = "http://dl.example.com/t/77.zip";
    tool.path = "/home/u/LDSoft/Tools/77/t.zip";
    tool.received = 10;
    tool.size = 20;
    tool.secondId = 5; // not what the file keeps: it stores the id
    tool.launcher = "run.exe";
    // The quotes in runParams must come out as &quot;.
    tool.runParams = "-x \"a\"";
    tool.inGameFolder = true;
    return {game, tool};
}

// Expected bytes of the saved file: CRLF after the declaration and after each element, none after
// the closing tag, and attributes in a fixed order. gameid holds each task's own id, unset strings
// and an unset digest are written empty, and booleans are written as 0 or 1.
const char kFixtureText[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<tasks tnum=\"2\">\r\n"
    "<task gid=\"1001\" type=\"0\" status=\"5\" errtype=\"0\" name=\"三国 &amp; &lt;传奇&gt;\" "
    "url=\"http://dl.example.com/g/1001.rar\" filepath=\"/home/u/LDSoft/Games/1001/g.rar\" "
    "packagemd5=\"0123456789abcdef0123456789abcdef\" compids=\"3|7\" recieved=\"5000000000\" size=\"6000000000\" "
    "gameid=\"1001\" runfile=\"\" runparam=\"\" ingamefolder=\"0\"/>\r\n"
    "<task gid=\"77\" type=\"2\" status=\"3\" errtype=\"0\" name=\"tool\" url=\"http://dl.example.com/t/77.zip\" "
    "filepath=\"/home/u/LDSoft/Tools/77/t.zip\" packagemd5=\"\" compids=\"\" recieved=\"10\" size=\"20\" "
    "gameid=\"77\" runfile=\"run.exe\" runparam=\"-x &quot;a&quot;\" ingamefolder=\"1\"/>\r\n"
    "</tasks>";

TEST(TaskFile, SaveWritesTheFixtureByteForByte) {
    CTempDir dir;
    const std::string path = dir / "NewTasks.dat";
    // The save must match byte for byte, so any change in attribute order, escaping or line
    // endings fails here.
    ASSERT_TRUE(SaveNewTasks(path, FixtureRecords()));
    EXPECT_EQ(ReadFile(path), kFixtureText);
}

TEST(TaskFile, EmptyListSavesTnumZero) {
    // With no tasks the root element is self-closing and no CRLF follows it.
    EXPECT_EQ(BuildNewTasksText({}), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<tasks tnum=\"0\"/>");
}

TEST(TaskFile, LoadRestoresWhatWasSaved) {
    CTempDir dir;
    const std::string path = dir / "NewTasks.dat";
    ASSERT_TRUE(SaveNewTasks(path, FixtureRecords()));
    std::vector<TaskRecord> loaded;
    std::string error;
    // On failure the loader fills error, which is printed to explain the failure.
    ASSERT_TRUE(LoadNewTasks(path, &loaded, &error)) << error;
    ASSERT_EQ(loaded.size(), 2u);
    const TaskRecord& game = loaded[0];
    EXPECT_EQ(game.id, 1001u);
    EXPECT_EQ(game.type, 0);
    EXPECT_EQ(game.status, 5); // saved while installing: waits for the user again
    EXPECT_EQ(game.name, "三国 & <传奇>");
    EXPECT_EQ(game.path, "/home/u/LDSoft/Games/1001/g.rar");
    EXPECT_EQ(DigestToText(game.digest), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(game.compIds, "3|7");
    EXPECT_EQ(game.received, 5000000000);
    EXPECT_EQ(game.size, 6000000000);
    EXPECT_EQ(game.secondId, 0u); // only tools read "gameid"
    const TaskRecord& tool = loaded[1];
    EXPECT_EQ(tool.secondId, 77u);
    EXPECT_EQ(tool.launcher, "run.exe");
    EXPECT_EQ(tool.runParams, "-x \"a\"");
    EXPECT_TRUE(tool.inGameFolder);
    EXPECT_TRUE(IsZeroDigest(tool.digest));
    // Saving what was loaded gives the same file (the mapped statuses are already stored ones).
    std::vector<TaskRecord> again = loaded;
    // Setting the tool's secondId back to 5 restores the original fixture value. The text still
    // matches because the save writes the id into gameid, not secondId.
    again[1].secondId = 5;
    EXPECT_EQ(BuildNewTasksText(again), kFixtureText);
}

TEST(TaskFile, MissingAttributesReadAsZeroAndEmpty) {
    CTempDir dir;
    const std::string path = dir / "NewTasks.dat";
    // tnum claims 9 tasks but only two follow; the second has no gid and a non-numeric status.
    WriteFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<tasks tnum=\"9\">\r\n<task gid=\"4\"/>\r\n"
                    "<task type=\"2\" status=\"x\"/>\r\n</tasks>");
    std::vector<TaskRecord> loaded;
    ASSERT_TRUE(LoadNewTasks(path, &loaded, nullptr));
    ASSERT_EQ(loaded.size(), 2u); // "tnum" is not trusted
    EXPECT_EQ(loaded[0].id, 4u);
    // A missing number and an unparsable one both read as 0.
    EXPECT_EQ(loaded[0].status, 0);
    EXPECT_EQ(loaded[0].size, 0);
    EXPECT_EQ(loaded[1].type, 2);
    EXPECT_EQ(loaded[1].status, 0);
    EXPECT_EQ(loaded[1].secondId, 0u);
    EXPECT_FALSE(loaded[1].inGameFolder);
}

TEST(TaskFile, MissingFileFailsAndCreatesNothing) {
    CTempDir dir;
    // The vector starts non-empty to show that a failed load clears its output.
    std::vector<TaskRecord> loaded(3);
    std::string error;
    EXPECT_FALSE(LoadNewTasks(dir / "NewTasks.dat", &loaded, &error));
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(error, "missing");
    // A missing file is reported as "missing" and is not treated as damaged, so nothing is moved
    // aside.
    EXPECT_FALSE(FileExists(dir / "NewTasks.dat.bad"));
}

TEST(TaskFile, DamagedFilesAreKeptAsideNeverReplaced) {
    const std::string damaged[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<tasks tnum=\"1\">\r\n<task gid=\"4\"", // cut short
        "",                                                                                    // empty
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<games/>",                              // another root
    };
    CTempDir dir;
    const std::string path = dir / "NewTasks.dat";
    // Each damaged file takes the next free aside name, .bad, then .bad.1, then .bad.2, so earlier
    // copies are never overwritten.
    const std::string asides[] = {path + ".bad", path + ".bad.1", path + ".bad.2"};
    for (size_t i = 0; i < std::size(damaged); ++i) {
        SCOPED_TRACE(i);
        WriteFile(path, damaged[i]);
        std::vector<TaskRecord> loaded;
        std::string error;
        EXPECT_FALSE(LoadNewTasks(path, &loaded, &error));
        EXPECT_TRUE(loaded.empty());
        // The damaged file is moved, not copied: its path is free afterwards and the aside copy
        // holds its exact bytes.
        EXPECT_FALSE(FileExists(path));
        ASSERT_TRUE(FileExists(asides[i]));
        EXPECT_EQ(ReadFile(asides[i]), damaged[i]);
    }
    // The next save writes a new file beside the kept copies.
    ASSERT_TRUE(SaveNewTasks(path, {}));
    // Saving to the freed path leaves the first kept copy as it was.
    EXPECT_EQ(ReadFile(asides[0]), damaged[0]);
}

// Records the file actions of the migration instead of touching real partial files.
struct FakeActions {
    // The actions in call order, compared whole against the expected sequences.
    std::vector<std::string> log;
    std::map<std::string, int64_t> sizes; // files that exist
    // When false, move logs the attempt and fails without changing sizes.
    bool moveWorks = true;

    OldTaskFileActions Make() {
        OldTaskFileActions a;
        a.recycle = [this](const std::string& p) { log.push_back("recycle " + p); };
        // A working move carries the size entry to the new path, so later fileSize calls see the
        // file where it was moved.
        a.move = [this](const std::string& from, const std::string& to) {
            log.push_back("move " + from + " " + to);
            if (!moveWorks) return false;
            sizes[to] = sizes[from];
            sizes.erase(from);
            return true;
        };
        // -1 marks a path absent from sizes; 0 is an existing empty file.
        a.fileSize = [this](const std::string& p) -> int64_t {
            auto it = sizes.find(p);
            return it == sizes.end() ? -1 : it->second;
        };
        // Logs the path and the download size the record is made for, and always succeeds.
        a.createProgress = [this](const std::string& p, int64_t size) {
            log.push_back("progress " + p + " " + std::to_string(size));
            return true;
        };
        a.remove = [this](const std::string& p) { log.push_back("remove " + p); };
        return a;
    }
};

// Builds one old-format type 1 task element with name n<gid>, path /p/<gid> and 7 of 4096 bytes
// received. Any extra attributes are placed before the closing slash.
std::string OldTask(unsigned gid, unsigned status, const std::string& extra = {}) {
    return "<task gid=\"" + std::to_string(gid) + "\" status=\"" + std::to_string(status) + "\" type=\"1\" name=\"n" +
           std::to_string(gid) + "\" url=\"u\" filepath=\"/p/" + std::to_string(gid) +
           "\" recieved=\"7\" size=\"4096\"" + extra + "/>\r\n";
}

TEST(TaskFile, OldStatusesMapOrDropTasks) {
    const struct {
        unsigned oldStatus;
        int mapped; // -1: dropped
    } cases[] = {{0, 0}, {1, 0}, {2, 3}, {3, -1}, {4, 0}, {5, 5}, {6, 5}, {7, 0}, {8, -1}, {9, -1}, {10, -1}, {42, -1}};
    CTempDir dir;
    const std::string oldPath = dir / "Tasks.dat";
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<tasks>\r\n";
    for (const auto& c : cases)
        text += OldTask(100 + c.oldStatus, c.oldStatus, " logopath=\"/l/x\"");
    WriteFile(oldPath, text + "</tasks>");

    FakeActions fake;
    std::vector<TaskRecord> records;
    // Kept records come back in file order with dropped ones skipped, and next walks them in step
    // with the cases.
    ASSERT_TRUE(MigrateOldTasks(oldPath, &records, fake.Make()));
    size_t next = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oldStatus);
        EXPECT_EQ(MapOldTaskStatus(c.oldStatus), c.mapped);
        if (c.mapped < 0) continue;
        ASSERT_LT(next, records.size());
        const TaskRecord& r = records[next++];
        EXPECT_EQ(r.id, 100 + c.oldStatus);
        EXPECT_EQ(r.status, c.mapped);
        EXPECT_EQ(r.type, 1);
        // Migrated records take their id as secondId.
        EXPECT_EQ(r.secondId, r.id);
        EXPECT_EQ(r.name, "n" + std::to_string(r.id));
        EXPECT_EQ(r.path, "/p/" + std::to_string(r.id));
        EXPECT_EQ(r.received, 7);
        EXPECT_EQ(r.size, 4096);
    }
    EXPECT_EQ(next, records.size());
    // Only the discarded status 3 task has its files recycled; no partial files exist here.
    const std::vector<std::string> expected = {"recycle /p/103", "recycle /l/x", "remove " + oldPath};
    EXPECT_EQ(fake.log, expected);
}

TEST(TaskFile, OldPartialFilesAreConverted) {
    CTempDir dir;
    const std::string oldPath = dir / "Tasks.dat";
    // 1: partial file with data → moved and given a fresh record; 2: paused, empty partial file →
    // moved only; 5: downloaded, partial file untouched; 7: no partial file.
    WriteFile(oldPath, "<tasks>" + OldTask(1, 0) + OldTask(2, 2) + OldTask(5, 5) + OldTask(7, 7) + "</tasks>");
    FakeActions fake;
    // Only the listed keys exist, so task 7 has no partial file and its size reads as -1.
    fake.sizes = {{"/p/1__", 100}, {"/p/2__", 0}, {"/p/5__", 10}};
    std::vector<TaskRecord> records;
    ASSERT_TRUE(MigrateOldTasks(oldPath, &records, fake.Make()));
    EXPECT_EQ(records.size(), 4u);
    // The log fixes the order: tasks are handled in file order, a move precedes its progress
    // record, and the old task file is removed last.
    const std::vector<std::string> expected = {"move /p/1__ /p/1.ld", "progress /p/1.ld.cfg 4096",
                                               "move /p/2__ /p/2.ld", "remove " + oldPath};
    EXPECT_EQ(fake.log, expected);

    // A move that fails deletes the old partial file.
    WriteFile(oldPath, "<tasks>" + OldTask(1, 1) + "</tasks>");
    FakeActions failing;
    failing.sizes = {{"/p/1__", 100}};
    failing.moveWorks = false;
    records.clear();
    ASSERT_TRUE(MigrateOldTasks(oldPath, &records, failing.Make()));
    // After the failed move the old partial file is removed and no progress record is made, yet
    // the migration still succeeds.
    const std::vector<std::string> expectedFail = {"move /p/1__ /p/1.ld", "remove /p/1__", "remove " + oldPath};
    EXPECT_EQ(failing.log, expectedFail);
}

TEST(TaskFile, OldFileMissingOrDamaged) {
    CTempDir dir;
    const std::string oldPath = dir / "Tasks.dat";
    FakeActions fake;
    std::vector<TaskRecord> records;
    // A missing old file fails without running any action.
    EXPECT_FALSE(MigrateOldTasks(oldPath, &records, fake.Make()));
    WriteFile(oldPath, "<tasks><task gid=\"1\" status=\"0\"");
    // A cut-short old file also fails and runs no action, and a .bad file is left beside it.
    EXPECT_FALSE(MigrateOldTasks(oldPath, &records, fake.Make()));
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(fake.log.empty()); // nothing deleted
    EXPECT_TRUE(FileExists(oldPath + ".bad"));
}

TEST(TaskFile, RealActionsConvertAPartialFile) {
    CTempDir dir;
    const std::string p = dir / "g.rar";
    // A 3000-byte partial file for a task of 5000 bytes.
    WriteFile(p + "__", std::string(3000, 'x'));
    WriteFile(dir / "Tasks.dat",
              "<tasks><task gid=\"9\" status=\"0\" type=\"0\" filepath=\"" + p + "\" size=\"5000\"/></tasks>");
    std::vector<TaskRecord> records;
    ASSERT_TRUE(MigrateOldTasks(dir / "Tasks.dat", &records, DefaultOldTaskFileActions()));
    EXPECT_FALSE(FileExists(dir / "Tasks.dat"));
    EXPECT_FALSE(FileExists(p + "__"));
    // The moved file keeps all 3000 bytes.
    EXPECT_EQ(ReadFile(p + ".ld").size(), 3000u);
    const std::string cfg = ReadFile(p + ".ld.cfg");
    ASSERT_EQ(static_cast<int64_t>(cfg.size()), ProgressRecordSizeOf(5000));
    ProgressHeader header{};
    std::memcpy(&header, cfg.data(), sizeof header);
    EXPECT_EQ(header.size, 5000);
    // 5000 bytes make 5 pieces, so the bitmap after the header is one byte. Every bit is zero and
    // bytesDone is 0, so none of the moved data counts as received.
    EXPECT_EQ(header.pieceCount, 5);
    EXPECT_EQ(header.firstMissing, 0);
    EXPECT_EQ(header.bytesDone, 0);
    EXPECT_EQ(cfg.substr(kProgressHeaderSize), std::string(1, '\0'));
}

TEST(TaskFile, ElapsedFileLayoutAndLimits) {
    CTempDir dir;
    const std::string path = dir / "elapse.dat";
    // The values 0x01020304 and 0xA0B0C0D0 make the byte order visible in the file.
    ASSERT_TRUE(SaveElapsedFile(path, {{0x01020304u, 500u}, {2u, 0xA0B0C0D0u}}));
    // Layout: a little-endian 32-bit byte count of the pairs that follow (16 for two pairs). Each
    // pair is an id then a value, both little-endian 32-bit, in ascending id order, so id 2 is
    // written before 0x01020304.
    const std::string expected("\x10\0\0\0"
                               "\x02\0\0\0"
                               "\xD0\xC0\xB0\xA0"
                               "\x04\x03\x02\x01"
                               "\xF4\x01\0\0",
                               20);
    EXPECT_EQ(ReadFile(path), expected);
    const std::map<uint32_t, uint32_t> back = LoadElapsedFile(path);
    EXPECT_EQ(back, (std::map<uint32_t, uint32_t>{{0x01020304u, 500u}, {2u, 0xA0B0C0D0u}}));

    // More entries than a reader accepts: the first 127 by id are written, so the file stays usable.
    std::map<uint32_t, uint32_t> many;
    for (uint32_t id = 1; id <= 200; ++id)
        many[id] = id * 10;
    ASSERT_TRUE(SaveElapsedFile(path, many));
    const std::map<uint32_t, uint32_t> loaded = LoadElapsedFile(path);
    // kMaxElapsedEntries entries are kept and the highest kept id is 127, so the lowest ids are
    // the ones saved.
    EXPECT_EQ(loaded.size(), kMaxElapsedEntries);
    EXPECT_EQ(loaded.rbegin()->first, 127u);

    // A count of 1024 or more, a count beyond the data and a short file.
    WriteFile(path, std::string("\x00\x04\0\0", 4) + std::string(1024, '\1'));
    EXPECT_TRUE(LoadElapsedFile(path).empty());
    // The count claims 16 bytes but only 10 follow: the complete pair {5, 6} is read and the 2
    // trailing bytes are ignored.
    WriteFile(path, std::string("\x10\0\0\0"
                                "\x05\0\0\0"
                                "\x06\0\0\0"
                                "\x07\0",
                                14));
    EXPECT_EQ(LoadElapsedFile(path), (std::map<uint32_t, uint32_t>{{5u, 6u}}));
    // Two bytes cannot hold the leading count, so a short file reads as empty, just like a missing
    // one.
    WriteFile(path, std::string("\x08\0", 2));
    EXPECT_TRUE(LoadElapsedFile(path).empty());
    EXPECT_TRUE(LoadElapsedFile(dir / "none.dat").empty());
}

} // namespace
} // namespace ld
