// The secret guard's cost and its false alarms.
//   vl_secret_scan_bench [--runs N] [DIR...]
// 1. Scan time, median and worst of N runs (200 unless --runs), with the whole catalogue:
//    an 8,000-code-point draft with nothing to find, the same with a credential on the last
//    line, and 1 MiB of the same text.
// 2. Hits over ordinary text that ships on the machine (default: /usr/share/doc, gzip
//    included, and /usr/include), cut into drafts of at most 8,000 bytes at line ends. Every
//    hit is printed with its rule, file, line and the line itself, to be judged by eye.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "engine/secret_scan.h"

namespace fs = std::filesystem;

namespace {

std::string draft_of(size_t code_points) {
  static const std::string para =
      "Напиши функцию на Python, которая читает config.yaml и подключается к базе. "
      "Use the AWS SDK (boto3) with the default profile; the key id starts with AKIA, never hard-code it.\n"
      "def connect(url: str) -> Engine:\n    return create_engine(url, pool_pre_ping=True)  # postgres://app@db/app\n"
      "Проверь UUID 123e4567-e89b-12d3-a456-426614174000 и sha256 "
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.\n";
  std::string out;
  while (vl::utf8_length(out) < code_points) out += para;
  while (vl::utf8_length(out) > code_points) {
    size_t len = 0, i = 0, last = 0;
    for (; i < out.size(); i += len) {
      vl::utf8_decode(out, i, len);
      last = i;
    }
    out.resize(last);
  }
  return out;
}

struct Timing {
  double first = 0, median = 0, p99 = 0, worst = 0;
};

Timing time_us(const std::string& text, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    volatile bool hit = vl::find_secret(text, "Own-Stored-K3y-9f2c").has_value();
    (void)hit;
    t.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
  }
  const double first = t.front();
  std::sort(t.begin(), t.end());
  return {first, t[t.size() / 2], t[t.size() * 99 / 100], t.back()};
}

void report(const char* what, const std::string& text, int runs) {
  const Timing t = time_us(text, runs);
  // The first run of a kind of text builds the automaton's states: it is the worst one.
  std::printf("scan time, %s (%zu bytes): median %.1f us, p99 %.1f us, worst %.1f us over %d runs (first %.1f us)\n",
              what, text.size(), t.median, t.p99, t.worst, runs, t.first);
}

std::string read_file(const fs::path& p) {
  std::string out;
  if (p.extension() == ".gz") {
    gzFile f = gzopen(p.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    gzclose(f);
    return out;
  }
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool binary(const std::string& s) { return s.find('\0') != std::string::npos; }

struct Totals {
  size_t files = 0, bytes = 0, drafts = 0, hits = 0;
};

std::string_view line_of(std::string_view text, size_t line) {
  size_t start = 0;
  for (size_t l = 1; l < line; ++l) start = text.find('\n', start) + 1;
  const size_t end = text.find('\n', start);
  return text.substr(start, std::min<size_t>(end == std::string_view::npos ? text.size() : end, start + 160) - start);
}

// Every hit in one draft.
void scan_draft(std::string_view draft, const fs::path& p, size_t first_line, Totals& t) {
  for (const auto& hit : vl::find_secrets(draft)) {
    ++t.hits;
    const std::string_view line = line_of(draft, hit.line);
    std::printf("HIT  %-28s %s:%zu: %.*s\n", hit.rule.c_str(), p.c_str(), first_line + hit.line - 1, int(line.size()),
                line.data());
  }
}

void scan_file(const fs::path& p, Totals& t) {
  const std::string text = read_file(p);
  if (text.empty() || binary(text)) return;
  ++t.files;
  t.bytes += text.size();
  size_t pos = 0, line = 1;
  while (pos < text.size()) {
    size_t end = std::min(text.size(), pos + 8000);
    if (end < text.size()) {
      const size_t nl = text.rfind('\n', end);
      if (nl != std::string::npos && nl > pos) end = nl + 1;
    }
    const std::string_view draft(text.data() + pos, end - pos);
    ++t.drafts;
    scan_draft(draft, p, line, t);
    line += size_t(std::count(draft.begin(), draft.end(), '\n'));
    pos = end;
  }
}

} // namespace

int main(int argc, char** argv) {
  int runs = 200;
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      runs = std::stoi(argv[++i]);
    else
      dirs.push_back(a);
  }
  if (dirs.empty()) dirs = {"/usr/share/doc", "/usr/include"};

  // The catalogue is compiled on first use, as in the program: not part of a scan.
  (void)vl::find_secret("warm up");
  const std::string clean = draft_of(8000);
  std::string with_hit = draft_of(7940);
  with_hit += "\nexport AWS_SECRET_ACCESS_KEY=F4keVeltrikT3stValueF4keVeltrikT3stValue";
  std::string mebibyte;
  while (mebibyte.size() < (1u << 20)) mebibyte += clean + "\n";
  mebibyte.resize(1u << 20);
  report("8000 code points, nothing found", clean, runs);
  report("8000 code points, hit on the last line", with_hit, runs);
  report("1 MiB, nothing found", mebibyte, std::max(1, runs / 10));

  Totals t;
  const auto a = std::chrono::steady_clock::now();
  for (const auto& d : dirs) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(d, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code e2;
      if (!it->is_regular_file(e2) || it->is_symlink(e2) || it->file_size(e2) > (16u << 20)) continue;
      scan_file(it->path(), t);
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
  std::printf("corpus: %zu text files, %.1f MB, %zu drafts of <= 8000 bytes, %zu hits (%.4f%% of drafts), %.1f MB/s\n",
              t.files, double(t.bytes) / 1e6, t.drafts, t.hits,
              t.drafts ? 100.0 * double(t.hits) / double(t.drafts) : 0.0, double(t.bytes) / 1e6 / secs);
  return 0;
}
