/*
 * Checks the search for FiveM's data folder: which source wins, which folders a registry command
 * leads to and in what order drives are scanned. Most tests run against in-memory probes, where a
 * set of paths stands for the directories that exist and a log keeps each path asked about, so
 * they can pin the questions and the stopping point as well as the answer. One test uses the real
 * setting file and real folders in temporary directories instead.
 */
#include <gtest/gtest.h>

#include <set>

#include "discovery.h"
#include "settings.h"
#include "print_discovery.h"
#include "temp_dir.h"
#include "text.h"

namespace fs = std::filesystem;

namespace tarvex {

namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Stand-in file system: a set of existing directories, and every question asked of it.
struct FakeDirs {
    std::set<std::string> existing;
    // Mutable because the const probe() hands out a function that appends here.
    mutable std::vector<std::string> asked;
    // The returned function holds a pointer to this object, so it must not outlive it; later
    // changes to the set show up in its answers.
    IsDirectory probe() const {
        return [this](const std::string& p) {
            asked.push_back(p);
            return existing.count(p) > 0;
        };
    }
};

class Discovery : public ::testing::Test {
protected:
    // The lambdas read the fixture when called, but scan is copied here, so set it before calling
    // probes().
    DiscoveryProbes probes() {
        DiscoveryProbes p;
        p.saved_folder = [this] { return saved; };
        p.registry_folder = [this] { return registered; };
        p.is_directory = dirs.probe();
        p.scan_drives = scan;
        p.wine_folder = [this] { return wine; };
        return p;
    }
    // Must stay declared ahead of env and per_user, whose initialisers read its path.
    TempDir local;
    ScopedEnv env{"LOCALAPPDATA", path_text(local.path()).c_str()};
    std::optional<std::string> saved, registered;
    std::optional<DataFolder> wine;
    bool scan = false;
    FakeDirs dirs;
    std::string per_user = path_text(local / "FiveM" / "FiveM.app" / "data");
};

// Each step removes the winning source and expects the next. The saved and registered folders are
// not in dirs.existing yet still win, so the search takes those two probes' answers without asking
// is_directory.
TEST_F(Discovery, SourcesInOrderWithTheirLabels) {
    dirs.existing = {per_user, R"(C:\)", R"(C:\FiveM\FiveM.app\data)"};
    saved = "C:/hand/edited//data";
    registered = R"(D:\Games\FiveM\FiveM.app\data)";
    scan = true;
    wine = DataFolder{"/home/u/Games/fivem/drive_c/users/u/AppData/Local/FiveM/FiveM.app/data", "prefix Lutris"};
    EXPECT_EQ(find_fivem_data(probes()), (DataFolder{"C:/hand/edited//data", "salvata anterior"}));
    saved.reset();
    EXPECT_EQ(find_fivem_data(probes()), (DataFolder{per_user, "%LOCALAPPDATA%"}));
    dirs.existing.erase(per_user);
    EXPECT_EQ(find_fivem_data(probes()), (DataFolder{*registered, "registry (fivem://)"}));
    registered.reset();
    EXPECT_EQ(find_fivem_data(probes()), (DataFolder{R"(C:\FiveM\FiveM.app\data)", "scanare partitii"}));
    dirs.existing.clear();
    EXPECT_EQ(find_fivem_data(probes()), wine);
    wine.reset();
    EXPECT_EQ(find_fivem_data(probes()), std::nullopt);
}

TEST_F(Discovery, WithoutWindowsNothingIsScanned) {
    // The cast gives both list elements one type, without which the loop's list could not be
    // deduced. With scan false, a question in the log would point to a per-user path built from no
    // base folder.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv unset("LOCALAPPDATA", value);
        dirs.asked.clear();
        EXPECT_EQ(find_fivem_data(probes()), std::nullopt);
        EXPECT_TRUE(dirs.asked.empty());
    }
}

TEST_F(Discovery, ASavedFolderFromTheRealSettingFileWinsExactlyAsStored) {
    TempDir appdata;
    ScopedEnv env_appdata("APPDATA", path_text(appdata.path()).c_str());
    // The real setting file and folders; no registry and no drive scan.
    DiscoveryProbes real = DiscoveryProbes::system();
    real.registry_folder = [] { return std::optional<std::string>(); };
    real.scan_drives = false;
    // The search gets as far as this source once the folder is moved away, so an unset probe has
    // to be accepted.
    real.wine_folder = nullptr;
    fs::create_directories(per_user);
    // Names the same directory as per_user in another spelling, so the result shows both which
    // source won and that its text was not normalised.
    const std::string stored = path_text(local.path()) + "//FiveM/./FiveM.app/data";
    save_path(stored);
    EXPECT_EQ(find_fivem_data(real), (DataFolder{stored, "salvata anterior"}));
    // Once that folder is gone, the later sources decide.
    fs::rename(local / "FiveM", local / "moved");
    EXPECT_EQ(find_fivem_data(real), std::nullopt);
    // Moving the folder back makes the saved path win again, so its absence did not erase the
    // setting.
    fs::rename(local / "moved", local / "FiveM");
    EXPECT_EQ(find_fivem_data(real), (DataFolder{stored, "salvata anterior"}));
}

TEST(RegistryCommands, FirstExistingCandidateOfEitherKey) {
    FakeDirs dirs;
    const std::string hkcu = R"("D:\Games\FiveM\FiveM.exe" "%1")";
    EXPECT_EQ(folder_from_commands({hkcu, std::nullopt}, dirs.probe()), std::nullopt);
    // For D:\Games\FiveM\FiveM.exe the candidates are FiveM.app\data beside the program, data
    // beside it, then data one level up.
    EXPECT_EQ(dirs.asked, (std::vector<std::string>{R"(D:\Games\FiveM\FiveM.app\data)", R"(D:\Games\FiveM\data)",
                                                    R"(D:\Games\data)"}));
    // The per-user key yields nothing that exists: the machine-wide key is still read.
    dirs.existing = {R"(E:\FiveM\FiveM.app\data)", R"(D:\Games\data)"};
    EXPECT_EQ(folder_from_commands({std::nullopt, R"(E:\FiveM\FiveM.exe)"}, dirs.probe()),
              R"(E:\FiveM\FiveM.app\data)");
    // The first command's last candidate beats the second command's first: commands are exhausted
    // one at a time.
    EXPECT_EQ(folder_from_commands({hkcu, R"(E:\FiveM\FiveM.exe)"}, dirs.probe()), R"(D:\Games\data)");
    EXPECT_EQ(folder_from_commands({"", R"("")", R"(relative\FiveM.exe)"}, dirs.probe()), std::nullopt);
}

TEST(DriveScan, CToLAndTheFourPlacesInOrder) {
    FakeDirs dirs;
    dirs.existing = {R"(C:\)", R"(D:\)", R"(C:\Games\FiveM\FiveM.app\data)", R"(D:\FiveM\FiveM.app\data)"};
    EXPECT_EQ(scan_drives(dirs.probe()), R"(C:\Games\FiveM\FiveM.app\data)");
    EXPECT_EQ(dirs.asked,
              (std::vector<std::string>{R"(C:\)", R"(C:\FiveM\FiveM.app\data)", R"(C:\Games\FiveM\FiveM.app\data)"}));

    FakeDirs all;
    // All 26 roots exist, so a scan straying outside C to L would show in the log.
    for (char c = 'A'; c <= 'Z'; ++c) all.existing.insert(std::string(1, c) + ":\\");
    EXPECT_EQ(scan_drives(all.probe()), std::nullopt);
    // Stops the test on a wrong size, since the lines below index into the log.
    ASSERT_EQ(all.asked.size(), 50u);  // 10 roots and 40 candidates at most
    EXPECT_EQ(all.asked.front(), R"(C:\)");
    EXPECT_EQ(all.asked[1], R"(C:\FiveM\FiveM.app\data)");
    EXPECT_EQ(all.asked[2], R"(C:\Games\FiveM\FiveM.app\data)");
    EXPECT_EQ(all.asked[3], R"(C:\Program Files\FiveM\FiveM.app\data)");
    EXPECT_EQ(all.asked[4], R"(C:\FiveM Application\FiveM.app\data)");
    EXPECT_EQ(all.asked.back(), R"(L:\FiveM Application\FiveM.app\data)");
    for (const auto& p : all.asked) EXPECT_TRUE(p[0] >= 'C' && p[0] <= 'L') << p;
}

}  // namespace
}  // namespace tarvex
