/* The floor for the listing benchmark: only the reads a listing needs (the VM root, and for each
 * guest its vm.pid, /proc/<pid>, os.name, vm.ip and vnc.port), printing nothing. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static ssize_t slurp(const char *path, char *buf, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = read(fd, buf, size - 1);
  close(fd);
  if (n >= 0) buf[n] = '\0';
  return n;
}

int main(void) {
  const char *root = "/var/lib/stavra/vms";
  DIR *dir = opendir(root);
  if (dir == NULL) return 1;
  struct dirent *e;
  char path[4096], buf[256], proc[300];
  while ((e = readdir(dir)) != NULL) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    snprintf(path, sizeof path, "%s/%s/vm.pid", root, e->d_name);
    if (slurp(path, buf, sizeof buf) >= 0) {
      struct stat st;
      snprintf(proc, sizeof proc, "/proc/%s", buf);
      stat(proc, &st);
    }
    static const char *files[] = {"os.name", "vm.ip", "vnc.port"};
    for (int i = 0; i < 3; ++i) {
      snprintf(path, sizeof path, "%s/%s/%s", root, e->d_name, files[i]);
      slurp(path, buf, sizeof buf);
    }
  }
  closedir(dir);
  return 0;
}
