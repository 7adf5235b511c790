// vuqboard report --html in a real browser: Debian's chromium, headless, at a desktop's
// width (1280 pixels) and a phone's (390). The screenshots show the charts (their colours
// are in the pixels); the page as the browser laid it out holds the numbers of
// `report --json`, table by table; and nothing is wider than the narrow window (no
// sideways scrolling). The page has no script: the test reads the laid-out page through a
// copy with a small script of its own appended, whose result --dump-dom prints.
//
// A machine without the browser fails these tests, saying what to install.
#include <zlib.h>

#include <cstdlib>

#include "operator/svg_writer.h"
#include "operator/vuqboard_json_testing.h"
#include "operator/vuqboard_testing.h"
#include "tool/child.h"

namespace {

using namespace vqbtest;

constexpr int kWidths[] = {1280, 390};
constexpr int kHeight = 2400;

// The browser's program, or "" when there is none.
std::string browser() {
    for (const char* name : {"chromium", "chromium-browser"}) {
        const char* path = std::getenv("PATH");
        std::istringstream dirs(path ? path : "/usr/bin:/bin");
        for (std::string dir; std::getline(dirs, dir, ':');) {
            const std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
    return "";
}

constexpr const char* kNoBrowser =
    "no chromium on this machine: install Debian's browser (apt-get install chromium; "
    "scripts/setup installs it as root)";

// Runs the browser headless on `page` in a window `width` wide with `extra` arguments, a
// private profile, within a bound.
ChildRun run_browser(const std::string& page, int width, const std::vector<std::string>& extra) {
    ScratchDir profile;
    ChildSpec spec;
    spec.args = {browser(),
                 "--headless",
                 "--disable-gpu",
                 "--hide-scrollbars",
                 "--no-first-run",
                 "--no-default-browser-check",
                 "--disable-extensions",
                 "--user-data-dir=" + profile.path(),
                 "--window-size=" + std::to_string(width) + "," + std::to_string(kHeight)};
    if (::geteuid() == 0) spec.args.push_back("--no-sandbox");  // root: no sandbox of its own
    spec.args.insert(spec.args.end(), extra.begin(), extra.end());
    spec.args.push_back("file://" + page);
    spec.env = {"HOME=" + profile.path()};
    spec.seconds = 90;
    const ChildRun r = child_run(spec);
    EXPECT_FALSE(r.timed_out) << "the browser did not finish within 90 s";
    return r;
}

// --- A PNG read back: width, height and the colours of its pixels -----------------------

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, row by row
    std::string error;
};

uint32_t be32(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

// An 8-bit RGB or RGBA PNG, not interlaced, as a browser writes its screenshots.
Picture read_png(const std::string& png) {
    Picture p;
    if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return p.error = "no PNG", p;
    std::string idat;
    int type = -1;
    for (size_t at = 8; at + 8 <= png.size();) {
        const uint32_t length = be32(png, at);
        const std::string chunk = png.substr(at + 4, 4);
        if (at + 12 + length > png.size()) return p.error = "a chunk runs past the end", p;
        if (chunk == "IHDR") {
            p.width = be32(png, at + 8);
            p.height = be32(png, at + 12);
            if (png[at + 16] != 8 || png[at + 20] != 0)
                return p.error = "not 8 bits a sample, or interlaced", p;
            type = png[at + 17];
        } else if (chunk == "IDAT") {
            idat += png.substr(at + 8, length);
        }
        at += 12 + length;
    }
    if (type != 2 && type != 6) return p.error = "not RGB or RGBA", p;
    const size_t bpp = type == 6 ? 4 : 3, stride = p.width * bpp;
    std::vector<uint8_t> raw((stride + 1) * p.height);
    uLongf size = raw.size();
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) !=
            Z_OK ||
        size != raw.size())
        return p.error = "the image data does not inflate", p;
    std::vector<uint8_t> prior(stride, 0), row(stride);
    p.rgb.reserve(size_t(p.width) * p.height * 3);
    for (uint32_t y = 0; y < p.height; ++y) {
        const uint8_t* in = raw.data() + y * (stride + 1);
        for (size_t i = 0; i < stride; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i],
                      c = i >= bpp ? prior[i - bpp] : 0;
            int predicted = 0;
            switch (in[0]) {
                case 0: break;
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) / 2; break;
                case 4: {
                    const int pa = std::abs(b - c), pb = std::abs(a - c),
                              pc = std::abs(a + b - 2 * c);
                    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default: return p.error = "an unknown row filter", p;
            }
            row[i] = static_cast<uint8_t>(in[1 + i] + predicted);
        }
        for (uint32_t x = 0; x < p.width; ++x)
            p.rgb.insert(p.rgb.end(), &row[x * bpp], &row[x * bpp + 3]);
        prior = row;
    }
    return p;
}

// Pixels of exactly this colour.
size_t pixels_of(const Picture& p, uint32_t colour) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
        n += p.rgb[i] == (colour >> 16) && p.rgb[i + 1] == ((colour >> 8) & 0xFF) &&
             p.rgb[i + 2] == (colour & 0xFF);
    return n;
}

// --- The laid-out page read back ------------------------------------------------------

// Appended to a copy of the page: the page's width as laid out, the report's date and the
// rows of every table, cell by cell, into an element --dump-dom prints.
constexpr const char* kProbe = R"js(<script>
(function () {
  var lines = ['width\t' + document.documentElement.scrollWidth,
               'date\t' + document.getElementById('date').textContent,
               'private-past\t' + document.querySelector('#private-past b').textContent];
  document.querySelectorAll('table').forEach(function (t) {
    t.querySelectorAll('tbody tr').forEach(function (tr) {
      var cells = [t.id];
      tr.querySelectorAll('td').forEach(function (td) { cells.push(td.textContent); });
      lines.push(cells.join('\t'));
    });
  });
  parent.document.getElementById('probe').textContent = lines.join('\n');
})();
</script>)js";

// A page that holds `html` in a frame exactly `width` pixels wide, at its top left: the
// browser's window is never narrower than 500 pixels (a narrower one is a crop of that), so
// the narrow width is the frame's. A screenshot of a window `width` wide shows the frame.
std::string framed(const std::string& html, int width) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html, body { margin: 0; } "
           "iframe { border: 0; display: block; }</style></head><body><iframe width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(kHeight) + "\" srcdoc=\"" +
           svg_escape(html) + "\"></iframe><pre id=\"probe\"></pre></body></html>\n";
}

std::string unescape(std::string s) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"},
                                   {"&gt;", ">"},
                                   {"&quot;", "\""},
                                   {"&#39;", "'"},
                                   {"&amp;", "&"}})
        for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
            s.replace(at, from.size(), to);
    return s;
}

// "12,345" -> "12345"; other texts as they are.
std::string plain(const std::string& cell) {
    if (cell.empty() || cell.find_first_not_of("0123456789,-") != std::string::npos) return cell;
    std::string out;
    for (char c : cell)
        if (c != ',') out += c;
    return out;
}

// What the page's tables must hold, from the JSON: one line a row, cells by tabs.
std::string expected_rows(const Json& j) {
    std::string o =
        "date\t" + j["date"].text + "\nprivate-past\t" + j["private_past_30_days"].text + "\n";
    for (const VqbFigure& f : kVqbFigures) {
        std::string label = f.label;
        label.erase(0, label.find_first_not_of(' '));
        o += "counts-table\t" + label + "\t" + j[f.json].text + "\n";
    }
    auto text = [](const Json& v) { return v.kind == Json::kNull ? std::string("-") : v.text; };
    for (const Json& f : j["forums"].items)
        o += "forums-table\t" + f["name"].text + "\t" + f["messages"].text + "\t" +
             f["marked"].text + "\t" +
             (f["lifetime_days"].text[0] == '-' ? "never" : f["lifetime_days"].text) + "\t" +
             text(f["oldest"]) + "\t" + text(f["newest"]) + "\t" + text(f["oldest_age_days"]) +
             "\t" + text(f["newest_age_days"]) + "\n";
    for (const Json& a : j["ages"].items)
        o += "ages-table\t" + a["days"].text + "\t" + a["forum"].text + "\t" + a["private"].text +
             "\n";
    for (const Json& c : j["cleans"].items)
        o += "cleans-table\t" + c["date"].text + "\t" + c["result"].text + "\t" +
             c["entries"].text + "\t" + c["kept"].text + "\t" + c["dropped"].text + "\n";
    return o;
}

// The demo board after one clean and a few logged earlier (the history's chart has points).
class VuqboardBrowser : public ::testing::Test {
  protected:
    void SetUp() override {
        board_ = dir_.path() + "/board";
        ASSERT_EQ(run(kMkboard, {board_, "--messages", "600"}, "/").status, 0);
        std::ofstream("" + board_ + "/VUQBOARD.LOG")
            << "2026-12-01 03:00:00\tclean\tcleaned\t700\t610\t90\t-\t1.00\t-\n"
               "2026-12-08 03:00:00\tclean\tcleaned\t690\t640\t50\t-\t1.00\t-\n"
               "2026-12-15 03:00:00\tclean\tnothing-to-clean\t640\t640\t0\t-\t1.00\t-\n";
        ASSERT_EQ(vuqboard({"clean", "--quiet"}, board_).status, 0);
        page_ = dir_.path() + "/board.html";
        const Result html = vuqboard({"report", "--html", page_}, board_);
        ASSERT_EQ(html.status, 0) << html.err;
        const Result json = vuqboard({"report", "--json"}, board_);
        ASSERT_EQ(json.status, 0) << json.err;
        std::string error;
        ASSERT_TRUE(JsonReader::parse(json.out, json_, error)) << error;
        ASSERT_EQ(json_["cleans"].items.size(), 4u);
    }
    ScratchDir dir_;
    std::string board_, page_;
    Json json_;
};

TEST_F(VuqboardBrowser, ScreenshotsAtBothWidthsShowTheCharts) {
    ASSERT_FALSE(browser().empty()) << kNoBrowser;
    for (int width : kWidths) {
        SCOPED_TRACE(width);
        const std::string shot = dir_.path() + "/shot-" + std::to_string(width) + ".png";
        const std::string frame = dir_.path() + "/framed.html";
        std::ofstream(frame, std::ios::trunc) << framed(read_file(page_), width);
        const ChildRun r = run_browser(frame, width, {"--screenshot=" + shot});
        ASSERT_EQ(r.status, 0) << r.err;
        const Picture p = read_png(read_file(shot));
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(p.width, static_cast<uint32_t>(width));
        EXPECT_EQ(p.height, static_cast<uint32_t>(kHeight));
        // Blank pages have one colour; the charts' solid fills are the palette's own.
        const size_t all = size_t(p.width) * p.height;
        EXPECT_LT(pixels_of(p, 0xFFFFFF), all * 95 / 100) << "mostly white";
        EXPECT_GT(pixels_of(p, 0x0072B2), all / 200) << "the forum messages' blue";
        EXPECT_GT(pixels_of(p, 0x009E73), 100u) << "the kept entries' green";
        EXPECT_GT(pixels_of(p, 0x56B4E9), 100u) << "the ages within lifetimes' sky blue";
    }
}

TEST_F(VuqboardBrowser, TheLaidOutPageHoldsTheJsonsNumbersAndFitsANarrowScreen) {
    ASSERT_FALSE(browser().empty()) << kNoBrowser;
    std::string copy = read_file(page_);
    const size_t end = copy.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    copy.insert(end, kProbe);
    const std::string probed = dir_.path() + "/probed.html";
    for (int width : kWidths) {
        SCOPED_TRACE(width);
        std::ofstream(probed, std::ios::trunc) << framed(copy, width);
        const ChildRun r = run_browser(probed, std::max(width, 500), {"--dump-dom"});
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t from = r.out.find("<pre id=\"probe\">");
        const size_t to = r.out.find("</pre>", from);
        ASSERT_NE(from, std::string::npos) << r.out.substr(0, 500);
        std::istringstream lines(unescape(r.out.substr(from + 16, to - from - 16)));
        std::string rows;
        int laid_out = -1;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("width\t", 0) == 0) {
                laid_out = std::stoi(line.substr(6));
                continue;
            }
            std::istringstream cells(line);
            std::string row;
            for (std::string cell; std::getline(cells, cell, '\t');)
                row += (row.empty() ? "" : "\t") + plain(cell);
            rows += row + "\n";
        }
        EXPECT_EQ(rows, expected_rows(json_));
        EXPECT_GT(laid_out, 0);
        EXPECT_LE(laid_out, width) << "the page is wider than the window: sideways scrolling";
    }
}

}  // namespace
