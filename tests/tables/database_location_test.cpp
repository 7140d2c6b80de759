/*
 * Checks how a database name becomes a folder. NamesFolder tells paths from aliases,
 * ResolveDatabaseFolder matches a path against the disk or looks an alias up in a list of files,
 * and DefaultAliasFiles supplies such a list. Real folders are made in a TempFolder because the
 * letter-case matching depends on what exists on disk.
 */
#include "tables/database_location.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.h"
#include "tables/errors.h"

namespace tables {
namespace {
namespace fs = std::filesystem;
using pelmarin_testing::TempFolder;

TEST(DatabaseLocation, TellsFoldersFromAliases) {
  struct Case {
    const char* name;
    bool folder;
  };
  // In these cases each folder name holds a slash, a backslash or a colon, and no alias does.
  for (const Case& c :
       {Case{"C:\\VISTRANO\\DADOS", true}, Case{"\\\\SERVIDOR\\DADOS", true}, Case{"DADOS:", true},
        Case{"/srv/dados", true}, Case{"dados/", true}, Case{"VISTRANO", false},
        Case{"#Reg", false}, Case{"#Val", false}, Case{"my alias", false}}) {
    EXPECT_EQ(NamesFolder(c.name), c.folder) << c.name;
  }
}

TEST(DatabaseLocation, EmptyNameIsTheWorkingFolder) {
  // The list of alias files is empty, so this passes only if the empty name is not looked up as an
  // alias.
  EXPECT_EQ(ResolveDatabaseFolder("", "CADNCM.DB", {}), fs::current_path());
}

TEST(DatabaseLocation, FolderComponentsMatchWithoutRegardToLetterCase) {
  TempFolder temp;
  const std::string utf8Sao = "S\xC3\xA3o Paulo";  // "São Paulo" as the file system names it
  fs::create_directories(temp.Path() / "Vistrano" / "Dados");
  fs::create_directories(temp.Path() / utf8Sao / "loja");
  const std::string base = temp.Path().string();

  struct Case {
    std::string name;  // Windows-1252, as the registry gives it
    fs::path expected;
  };
  // Byte C3 is a capital A with tilde in Windows-1252 and must find the small letter stored as
  // UTF-8 C3 A3, so both the encoding and a letter outside ASCII are matched. The trailing slash
  // of the second case must survive as an empty last component.
  for (const Case& c : {
           Case{base + "\\VISTRANO\\DADOS", temp.Path() / "Vistrano" / "Dados"},
           Case{base + "/vistrano/dados/", temp.Path() / "Vistrano" / "Dados" / ""},
           Case{base + "\\Vistrano\\Dados", temp.Path() / "Vistrano" / "Dados"},
           Case{base + "\\S\xC3O PAULO\\LOJA", temp.Path() / utf8Sao / "loja"},
           // Where nothing matches, the rest stays as given for the engine to report.
           Case{base + "\\VISTRANO\\NADA\\MAIS", temp.Path() / "Vistrano" / "NADA" / "MAIS"},
       }) {
    EXPECT_EQ(ResolveDatabaseFolder(c.name, "CADNCM.DB", {}), c.expected) << c.name;
  }
}

TEST(DatabaseLocation, AliasesComeFromTheUserFileBeforeTheMachineFile) {
  TempFolder temp;
  fs::create_directories(temp.Path() / "user-db");
  fs::create_directories(temp.Path() / "machine" / "Shared");
  fs::create_directories(temp.Path() / "etc" / "Loja");
  // The user's file opens with a UTF-8 byte order mark and has CR LF line ends, a comment, blanks
  // around a name and its equals sign, and an empty line; none of these may end up in a name or
  // folder.
  temp.Write("user/aliases.conf", "\xEF\xBB\xBFVistrano=" + (temp.Path() / "user-db").string() +
                                      "\r\n# aliases of this user\r\n  OTHER = " +
                                      (temp.Path() / "user-db").string() + "\r\n\r\n");
  temp.Write("etc/aliases.conf", "; machine-wide\nvistrano=/nowhere\nSHARED=" +
                                     (temp.Path() / "machine" / "shared").string() +
                                     "\nnot an alias line\nLOJA=loja\n");
  // Order is precedence: "vistrano" in the last file points to /nowhere and must lose to the first
  // file's entry. The absent file in between must be passed over without an error.
  const std::vector<fs::path> files{temp.Path() / "user" / "aliases.conf",
                                    temp.Path() / "absent" / "aliases.conf",
                                    temp.Path() / "etc" / "aliases.conf"};

  EXPECT_EQ(ResolveDatabaseFolder("Vistrano", "CADPRO.DB", files), temp.Path() / "user-db");
  EXPECT_EQ(ResolveDatabaseFolder("shared", "CADPRO.DB", files),
            temp.Path() / "machine" / "Shared");
  // A relative folder is taken from where its alias file stands.
  EXPECT_EQ(ResolveDatabaseFolder("LOJA", "CADPRO.DB", files), temp.Path() / "etc" / "Loja");
}

TEST(DatabaseLocation, UnknownAliasFailsNamingItAndTheTable) {
  TempFolder temp;
  temp.Write("aliases.conf", "#Reg=/srv\nOTHER=/srv\n");  // a comment, not an alias
  for (const char* alias : {"#Reg", "#Val", "NOPE"}) {
    // Caught by hand rather than with EXPECT_THROW, because the message has to name both the table
    // and the quoted alias.
    try {
      ResolveDatabaseFolder(alias, "CADNCM.DB", {temp.Path() / "aliases.conf"});
      ADD_FAILURE() << alias << " resolved";
    } catch (const tables::FileFailedError& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr("CADNCM.DB"));
      EXPECT_THAT(e.what(), testing::HasSubstr(std::string("'") + alias + "'"));
    }
  }
}

TEST(DatabaseLocation, DefaultAliasFilesFollowTheUsersConfigFolder) {
  const char* savedXdg = ::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned; afterwards savedXdg
  // only tells whether the variable was set.
  const std::string saved = savedXdg ? savedXdg : "";
  ::setenv("XDG_CONFIG_HOME", "/home/u/cfg", 1);
  EXPECT_EQ(DefaultAliasFiles(), (std::vector<fs::path>{"/home/u/cfg/pelmarin/aliases.conf",
                                                        "/etc/pelmarin/aliases.conf"}));
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home = ::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    EXPECT_EQ(DefaultAliasFiles().front(),
              fs::path(home) / ".config" / "pelmarin" / "aliases.conf");
  }
  // Reached even when a check above fails, since EXPECT_EQ does not leave the test.
  if (savedXdg) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace tables
