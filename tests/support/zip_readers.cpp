/*
 * Runs external archive tools through run_program and turns their results into strings that tests
 * can compare. The checking and extracting functions return an empty string for success, while the
 * listing functions return the tool's text. Tools are named by absolute path, since run_program
 * does not search PATH.
 */
#include "zip_readers.hpp"

#include "run_program.hpp"

namespace kivo::test {

namespace {

std::string complaint(const char* tool, const ProgramResult& r) {
  // A tool that cannot be started also counts as a complaint, because run_program then reports
  // exit code 127; one killed at the timeout shows as exit -1.
  if (r.exit_code == 0) return {};
  return std::string(tool) + " (exit " + std::to_string(r.exit_code) + "): " + r.out + r.err + "\n";
}

}  // namespace

std::string zip_reader_complaints(const std::filesystem::path& path) {
  std::string out;
  out += complaint("unzip", run_program("/usr/bin/unzip", {"-tq", path.string()}));
  // testzip returns the name of the first bad entry, or None. An archive that cannot be opened
  // raises instead, which also makes python3 exit with 1 and leaves the traceback in the error
  // text.
  out += complaint("zipfile", run_program("/usr/bin/python3", {"-c",
                                                               "import zipfile,sys\n"
                                                               "bad = zipfile.ZipFile(sys.argv[1]).testzip()\n"
                                                               "sys.exit(1 if bad else 0)",
                                                               path.string()}));
  out += complaint("bsdtar", run_program("/usr/bin/bsdtar", {"-tf", path.string()}));
  return out;
}

std::string zip_listing(const std::filesystem::path& path) {
  // The upper 16 bits of external_attr hold the Unix mode, so a regular file with mode 644 prints
  // as 0o100644.
  auto r = run_program("/usr/bin/python3", {"-c",
                                            "import zipfile,sys\n"
                                            "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                            "    d = '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time\n"
                                            "    print(i.filename, oct(i.external_attr >> 16), i.compress_type, d, "
                                            "i.file_size)",
                                            path.string()});
  // Error text is appended so that a failed run shows up in the test's comparison.
  return r.out + r.err;
}

std::string bsdtar_extract(const std::filesystem::path& path, const std::filesystem::path& destination) {
  // bsdtar's -C needs a folder that already exists.
  std::filesystem::create_directories(destination);
  auto r = run_program("/usr/bin/bsdtar", {"-xf", path.string(), "-C", destination.string()});
  // The exit code is part of the failure text, so a failure without error output still differs
  // from success.
  return r.exit_code == 0 ? std::string() : r.err + " (exit " + std::to_string(r.exit_code) + ")";
}

std::string zipinfo_listing(const std::filesystem::path& path) {
  return run_program("/usr/bin/zipinfo", {path.string()}).out;
}

}  // namespace kivo::test
