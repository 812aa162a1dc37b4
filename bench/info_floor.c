/* The floor for the info benchmark: only the reads `info --json` needs, made the safe way its
 * readers make them (each guest's directory opened once and its entries read once, a
 * non-blocking open and a regular-file check before each read): os.name, vm.ip and vm.mac,
 * the qcow2 header of disk.qcow2 and the first sectors of seed.iso after the sixteenth, where
 * the seed's descriptors, root directory and meta-data are. Prints nothing. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static char buf[32768];

static void readAt(int dir, const char *name, size_t size, off_t offset) {
  int fd = openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (pread(fd, buf, size, offset) < 0) buf[0] = '\0';
  }
  close(fd);
}

int main(void) {
  int root = open("/var/lib/stavra/vms", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return 1;
  DIR *list = fdopendir(dup(root));
  if (list == NULL) return 1;
  struct dirent *e;
  static char entries[8192];
  while ((e = readdir(list)) != NULL) {
    if (e->d_name[0] == '.') continue;
    int dir = openat(root, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) continue;
    if (syscall(SYS_getdents64, dir, entries, sizeof entries) < 0) entries[0] = '\0';
    readAt(dir, "os.name", 4097, 0);
    readAt(dir, "vm.ip", 4097, 0);
    readAt(dir, "vm.mac", 4097, 0);
    readAt(dir, "disk.qcow2", 1024, 0);
    readAt(dir, "seed.iso", 32768, 32768);
    close(dir);
  }
  closedir(list);
  return 0;
}
