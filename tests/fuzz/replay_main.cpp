// Runs a fuzz target over saved inputs: each argument is a file or a
// directory of files, fed to LLVMFuzzerTestOneInput once each.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Only this entry point is called, never LLVMFuzzerInitialize, so whatever a target sets up there
// does not happen in a replay.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Returns 1 only when the file cannot be opened; a target that aborts ends the whole replay.
static int run_file(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::perror(path.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes;
  // An int, so that the byte 0xFF (255) stays distinct from EOF.
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 0;
}

int main(int argc, char **argv) {
  int failures = 0, inputs = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      std::perror(argv[i]);
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      failures += run_file(argv[i]);
      ++inputs;
      continue;
    }
    DIR *d = opendir(argv[i]);
    if (!d) return 1;
    while (dirent *e = readdir(d)) {
      // Skips "." and "..", and with them hidden files.
      if (e->d_name[0] == '.') continue;
      failures += run_file(std::string(argv[i]) + "/" + e->d_name);
      ++inputs;
    }
    closedir(d);
  }
  std::printf("replayed %d inputs\n", inputs);
  // Reduced to 0 or 1, as an exit status keeps only eight bits: 256 failures would read as 0.
  return failures != 0;
}
