/*
 * Checks how a folder is matched to its mount in a mountinfo text, and whether locks taken there
 * would stay on this machine. The table-driven test hands one fixed list and a folder to
 * LockReachFromMountInfo and compares the fields of the result, so a mount added to the list can
 * change the answer for existing rows. Two further tests cover escaped characters and lists
 * without a fitting mount. The last part asks FindLockReach about the real machine, where little
 * more than the shape of the answer can be checked.
 */
#include "platform/lock_reach.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A machine's mounts as the kernel lists them: the root, the usual pseudo file systems, and one
// network or local mount per way of reaching a shop's database.
constexpr std::string_view kMountInfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "23 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "25 22 0:5 / /dev rw,nosuid,relatime shared:2 - devtmpfs udev rw,size=8012345k,mode=755\n"
    "30 22 0:26 / /tmp rw,nosuid,nodev shared:14 - tmpfs tmpfs rw,size=4096000k\n"
    "50 30 0:44 / /tmp/wt/mnt rw,nosuid,nodev,relatime - fuse.smbnetfs smbnetfs "
    "rw,user_id=0,group_id=0\n"
    "60 22 0:50 / /mnt/loja rw,relatime shared:30 - cifs //servidor/loja "
    "rw,vers=3.1.1,cache=strict,username=caixa,uid=0,noforceuid,gid=0,noforcegid,"
    "addr=192.168.0.10,file_mode=0755,dir_mode=0755,soft,nounix,serverino,mapposix,rsize=4194304,"
    "wsize=4194304,bsize=1048576,echo_interval=60,actimeo=1,closetimeo=1\n"
    "61 22 0:51 / /mnt/loja-nobrl rw,relatime shared:31 - cifs //servidor/loja "
    "rw,vers=3.1.1,cache=strict,username=caixa,uid=0,noforceuid,gid=0,noforcegid,"
    "addr=192.168.0.10,file_mode=0755,dir_mode=0755,soft,nounix,nobrl,serverino,mapposix\n"
    "62 22 0:52 / /mnt/smb3 rw,relatime - smb3 //servidor/loja rw,vers=3.0,nobrl,serverino\n"
    "70 22 0:53 / /srv/nfs rw,relatime shared:40 - nfs4 servidor:/loja "
    "rw,vers=4.2,rsize=1048576,wsize=1048576,namlen=255,hard,proto=tcp,timeo=600,retrans=2,"
    "sec=sys,clientaddr=192.168.0.20,local_lock=none,addr=192.168.0.10\n"
    "71 22 0:54 / /srv/nfs-all rw,relatime - nfs servidor:/loja "
    "rw,vers=3,rsize=1048576,wsize=1048576,namlen=255,hard,proto=tcp,timeo=600,retrans=2,sec=sys,"
    "mountaddr=192.168.0.10,mountvers=3,mountport=20048,mountproto=udp,local_lock=all,"
    "addr=192.168.0.10\n"
    "72 22 0:55 / /srv/nfs-posix rw,relatime - nfs servidor:/loja "
    "rw,vers=3,hard,proto=tcp,sec=sys,local_lock=posix,addr=192.168.0.10\n"
    "73 22 0:56 / /srv/nfs-flock rw,relatime - nfs servidor:/loja "
    "rw,vers=3,hard,proto=tcp,sec=sys,local_lock=flock,addr=192.168.0.10\n"
    "74 22 0:57 / /srv/nfs-nolock rw,relatime - nfs servidor:/loja "
    "rw,vers=3,hard,nolock,proto=tcp,sec=sys,local_lock=all,addr=192.168.0.10\n"
    "80 22 259:3 / /home/loja\\040dados rw,relatime shared:50 - ext4 /dev/nvme0n1p3 rw\n"
    "81 80 0:58 / /home/loja\\040dados/rede rw,relatime - fuse.gvfsd-fuse gvfsd-fuse "
    "rw,user_id=1000,group_id=1000\n"
    // A mount over another on the same point: the later one is what the path reaches.
    "90 22 0:60 / /mnt/over rw,relatime - ext4 /dev/sdb1 rw\n"
    "91 22 0:61 / /mnt/over rw,relatime - cifs //servidor/over rw,vers=3.0,nobrl\n"
    // Neither of these parses; they hold nothing.
    "garbage line\n"
    "99 22 0:62 / /broken rw - \n";

// One folder to look up and the answer expected for it. The mount point is written decoded, with a
// plain space where the list has \040.
struct MountCase {
  const char* folder;
  // True where byte-range locks are not passed on to the machine that holds the files. It does not
  // simply mean a network mount: a cifs mount without nobrl expects false, and so do the ext4 and
  // tmpfs rows.
  bool local;
  const char* mountPoint;
  const char* fileSystem;
  // The option that settles the answer, as the list spells it, or empty where none does. The FUSE
  // rows are true with an empty option, since the file system type is enough. Where nolock and
  // local_lock=all are both present, as on /srv/nfs-nolock, nolock is expected.
  const char* option;
};

class LockReachFromMountInfoTest : public testing::TestWithParam<MountCase> {};

TEST_P(LockReachFromMountInfoTest, FindsTheFoldersMountAndWhetherItKeepsLocks) {
  const MountCase& c = GetParam();
  const std::optional<platform::LockReach> reach =
      platform::LockReachFromMountInfo(kMountInfo, c.folder);
  // The checks below dereference the result, which is undefined on an empty optional, so the test
  // has to stop here.
  ASSERT_TRUE(reach.has_value()) << c.folder;
  EXPECT_EQ(reach->local, c.local) << c.folder;
  EXPECT_EQ(reach->mountPoint, c.mountPoint) << c.folder;
  EXPECT_EQ(reach->fileSystem, c.fileSystem) << c.folder;
  EXPECT_EQ(reach->option, c.option) << c.folder;
  EXPECT_FALSE(reach->unknownBecause.has_value());
}

// The deepest mount above the folder wins: the gvfsd-fuse row lies under /, /home/loja dados and
// /home/loja dados/rede, and the last is expected. /broken/db falls back to / because the line for
// /broken does not parse.
INSTANTIATE_TEST_SUITE_P(
    Mounts, LockReachFromMountInfoTest,
    testing::Values(
        MountCase{"/tmp/wt/mnt/127.0.0.1/pelmarin", true, "/tmp/wt/mnt", "fuse.smbnetfs", ""},
        MountCase{"/tmp/wt/mnt", true, "/tmp/wt/mnt", "fuse.smbnetfs", ""},
        // A name that only begins like the mount point is not under it.
        MountCase{"/tmp/wt/mnt2/db", false, "/tmp", "tmpfs", ""},
        MountCase{"/tmp/wt/db/", false, "/tmp", "tmpfs", ""},
        MountCase{"/mnt/loja/vistrano", false, "/mnt/loja", "cifs", ""},
        MountCase{"/mnt/loja-nobrl/vistrano", true, "/mnt/loja-nobrl", "cifs", "nobrl"},
        MountCase{"/mnt/smb3", true, "/mnt/smb3", "smb3", "nobrl"},
        MountCase{"/srv/nfs/vistrano", false, "/srv/nfs", "nfs4", ""},
        MountCase{"/srv/nfs-all/vistrano", true, "/srv/nfs-all", "nfs", "local_lock=all"},
        MountCase{"/srv/nfs-posix/vistrano", true, "/srv/nfs-posix", "nfs", "local_lock=posix"},
        // Only flock() locks stay local; the byte-range locks go to the server.
        MountCase{"/srv/nfs-flock/vistrano", false, "/srv/nfs-flock", "nfs", ""},
        MountCase{"/srv/nfs-nolock/vistrano", true, "/srv/nfs-nolock", "nfs", "nolock"},
        MountCase{"/home/loja dados/vistrano", false, "/home/loja dados", "ext4", ""},
        MountCase{"/home/loja dados/rede/smb-share:server=s,share=loja", true,
                  "/home/loja dados/rede", "fuse.gvfsd-fuse", ""},
        MountCase{"/mnt/over/db", true, "/mnt/over", "cifs", "nobrl"},
        MountCase{"/broken/db", false, "/", "ext4", ""},
        MountCase{"/var/lib/vistrano", false, "/", "ext4", ""}));

// (A backslash only in the source: the Windows build reads a path's backslash as a separator.)
TEST(LockReachFromMountInfo, KeepsTheSourceAndDecodesEveryEscape) {
  // In the text handed over, \011 is a tab, \012 a line feed, \040 a space and \134 a backslash.
  // Fields have to be split before they are decoded, or the decoded space and line feed would
  // break the entry apart.
  const std::optional<platform::LockReach> reach = platform::LockReachFromMountInfo(
      "36 1 0:40 / /mnt/a\\011b\\012c rw - cifs //servidor/loja\\040nova\\134x rw,nobrl\n",
      "/mnt/a\tb\nc/db");
  ASSERT_TRUE(reach.has_value());
  EXPECT_EQ(reach->mountPoint, "/mnt/a\tb\nc");
  EXPECT_EQ(reach->source, "//servidor/loja nova\\x");
  EXPECT_TRUE(reach->local);
}

TEST(LockReachFromMountInfo, NothingWhenNoMountHoldsTheFolder) {
  // Without a root mount in the list there is nothing to fall back on: /tmp does not hold /srv/db,
  // and the line that does not parse is passed over without an error.
  EXPECT_EQ(platform::LockReachFromMountInfo("", "/srv/db"), std::nullopt);
  EXPECT_EQ(platform::LockReachFromMountInfo(
                "30 22 0:26 / /tmp rw - tmpfs tmpfs rw\nnot a mount line\n", "/srv/db"),
            std::nullopt);
}

#ifndef _WIN32
// This machine's own list: the test folder's mount is found, whatever it is.
TEST(FindLockReach, ReadsThisMachinesMounts) {
  const platform::LockReach reach = platform::FindLockReach(testing::TempDir());
  EXPECT_FALSE(reach.unknownBecause.has_value());
  EXPECT_FALSE(reach.mountPoint.empty());
  EXPECT_FALSE(reach.fileSystem.empty());
}
#else
TEST(FindLockReach, WindowsLocksReachTheServer) {
  EXPECT_FALSE(platform::FindLockReach("C:\\").local);
}
#endif

}  // namespace
