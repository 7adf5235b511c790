// `vuqboard report --html FILE`: the report's model (VqbReport) as one page that needs nothing
// else: inline CSS and SVG (svg_writer.h), no script, no font or image from elsewhere.
//
// Four sections, each a chart with its numbers as a table below it: the board's counts; the
// messages per forum (with what /TIME would mark) and the forums' ages against their
// lifetimes; the ages of all messages as a histogram, each lifetime marked; and, when the
// board keeps VUQBOARD.LOG, the history's size and the entries dropped, clean by clean.
//
// Colours are the Okabe-Ito palette, told apart by colour-blind readers; every meaning is
// also carried by a pattern, a line's dashes or a marker's shape, and by a direct label, so
// it holds in grey print. The tables' cells carry data-label for narrow screens, where each
// row becomes a block of label-value lines (no sideways scrolling at 390 pixels).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <utility>

#include "operator/svg_writer.h"
#include "operator/vuqboard.h"

namespace {

// The class names here are the ones the chart functions below pass as `css`, so a renamed rule
// leaves its bars or lines unstyled. The fills written url(#...) point at the ids that patterns()
// defines. That drawing has no size and is out of the flow, so it takes no room while the charts
// still find its patterns. On narrow screens `table.wide` hides its head and prints each cell's
// data-label instead, which Table::row() has to supply.
constexpr const char* kStyle = R"css(
:root { --blue: #0072B2; --orange: #E69F00; --vermillion: #D55E00; --green: #009E73;
  --sky: #56B4E9; --purple: #CC79A7; --ink: #1a1a1a; --grid: #c8c8c8; }
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; }
body { margin: 0; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", "DejaVu Sans", Arial,
  sans-serif; color: var(--ink); background: #fff; }
main { max-width: 58rem; margin: 0 auto; padding: 1rem; }
h1 { font-size: 1.5rem; margin: .2rem 0; }
h2 { font-size: 1.2rem; margin: 1.6rem 0 .4rem; border-bottom: 2px solid var(--ink); }
h3 { font-size: 1rem; margin: 1rem 0 .3rem; }
p { margin: .3rem 0; }
.meta { overflow-wrap: anywhere; }
svg.chart { display: block; margin: .4rem 0; overflow: hidden; }
svg text { font-size: 12px; fill: var(--ink); }
svg text.small { font-size: 10.5px; }
svg text.strong { font-weight: bold; }
.axis { stroke: var(--ink); stroke-width: 1; }
.grid { stroke: var(--grid); stroke-width: 1; }
.forum { fill: var(--blue); }
.private { fill: url(#dots-orange); stroke: #8a5f00; stroke-width: .6; }
.history-messages { fill: url(#cross-purple); stroke: #7a3f63; stroke-width: .6; }
.kept { fill: var(--green); }
.dropped { fill: url(#hatch-vermillion); stroke: var(--vermillion); stroke-width: .6; }
.span { fill: var(--sky); }
.past { fill: url(#hatch-vermillion); stroke: var(--vermillion); stroke-width: .6; }
.limit { stroke: var(--ink); stroke-width: 2; stroke-dasharray: 5 3; }
.life { stroke: var(--ink); stroke-width: 2.5; }
.size-line { stroke: var(--blue); stroke-width: 2.5; }
.drop-line { stroke: var(--vermillion); stroke-width: 2.5; stroke-dasharray: 6 3; }
.size-dot { fill: var(--blue); }
.drop-dot { fill: var(--vermillion); }
.key { display: flex; flex-wrap: wrap; gap: .2rem 1.2rem; margin: .2rem 0 .6rem;
  padding: 0; list-style: none; font-size: .9rem; }
.key li { display: flex; align-items: center; gap: .35rem; }
.key svg { flex: none; }
.patterns { position: absolute; width: 0; height: 0; }
table { border-collapse: collapse; width: 100%; margin: .4rem 0 .8rem;
  font-variant-numeric: tabular-nums; }
caption { text-align: left; font-weight: bold; padding: .2rem 0; }
th, td { padding: .25rem .5rem; border-bottom: 1px solid var(--grid); text-align: left;
  vertical-align: top; }
td.n, th.n { text-align: right; }
td.name { overflow-wrap: anywhere; }
td:not(.name) { white-space: nowrap; }
thead th { border-bottom: 2px solid var(--ink); }
.lifetimes { margin: .2rem 0 .6rem 1.2rem; padding: 0; font-size: .9rem; }
@media (max-width: 40rem) {
  main { padding: .6rem; }
  table.wide thead { position: absolute; width: 1px; height: 1px; overflow: hidden;
    clip: rect(0 0 0 0); }
  table.wide tr { display: block; border-bottom: 2px solid var(--ink); padding: .2rem 0; }
  table.wide td { display: flex; justify-content: space-between; gap: 1rem; border: 0;
    padding: .1rem .2rem; text-align: right; }
  table.wide td::before { content: attr(data-label); font-weight: bold; text-align: left; }
}
@media print {
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  main { max-width: none; padding: 0; }
  body { font-size: 11pt; }
  h2, h3, caption { break-after: avoid-page; }
  svg.chart, .key, .lifetimes { break-inside: avoid-page; }
  table { break-inside: auto; }
  tr { break-inside: avoid; }
}
)css";

// A share of `most` in per cent of the width `room` (per cent) left for bars.
double share(uint64_t n, uint64_t most, double room) {
    // With `most` at 0 the answer is 0 instead of a division by zero, so an empty board draws bars
    // of no length. One message of three in a room of 100 gives 33.3. The result stays inside
    // `room` as long as `n` is not above `most`.
    return most ? static_cast<double>(n) * room / static_cast<double>(most) : 0;
}

// A negative lifetime is the board's way to say that messages do not expire: -1 gives "never
// expire", while 0 is a real lifetime and gives "0 days".
std::string lifetime_text(int16_t days) {
    return days < 0 ? "never expire" : std::to_string(days) + " days";
}

// A table: a caption, a head and rows of cells; `wide` turns each row into a block on a
// narrow screen.
struct Table {
    // The id goes into the markup as it is, so it has to be a plain literal; the caption is
    // escaped by html().
    std::string id, caption;
    // Used twice: as the column heads and as each cell's data-label, which stands in for the head
    // on a narrow screen.
    std::vector<std::string> heads;
    // Runs parallel to `heads`, one flag per column. Both row() and html() index it without a
    // check, so it must be at least as long as `heads`.
    std::vector<bool> numeric;
    bool wide = false;
    // Finished markup, grown by row() and put into the page by html() without more escaping.
    std::string rows;
    Table(std::string i, std::string c, std::vector<std::string> h, std::vector<bool> n,
          bool w = false)
        : id(std::move(i)),
          caption(std::move(c)),
          heads(std::move(h)),
          numeric(std::move(n)),
          wide(w) {}
    // Appends one row; `cells` must not be longer than `heads` or `numeric`, which are read at the
    // same index. Callers pass plain text, since escaping happens here, and text escaped
    // beforehand would show its entities.
    void row(const std::vector<std::string>& cells) {
        rows += "<tr>";
        // A numeric column is right-aligned even when it comes first. Otherwise the first cell
        // gets the class "name", the one kind of cell the style sheet lets wrap, so that a long
        // forum name cannot push the table wider than the page.
        for (size_t i = 0; i < cells.size(); ++i)
            rows += std::string(numeric[i] ? "<td class=\"n\""
                                : i == 0   ? "<td class=\"name\""
                                           : "<td") +
                    " data-label=\"" + svg_escape(heads[i]) + "\">" + svg_escape(cells[i]) +
                    "</td>";
        rows += "</tr>\n";
    }
    // Wraps the rows gathered so far in the head and the caption and changes nothing, so it is
    // called after the last row(). A table without rows still gives its head and an empty body.
    std::string html() const {
        std::string o = "<table id=\"" + id + "\"" + (wide ? " class=\"wide\"" : "") +
                        "><caption>" + svg_escape(caption) + "</caption><thead><tr>";
        for (size_t i = 0; i < heads.size(); ++i)
            o += std::string(numeric[i] ? "<th class=\"n\" scope=\"col\">" : "<th scope=\"col\">") +
                 svg_escape(heads[i]) + "</th>";
        return o + "</tr></thead><tbody>\n" + rows + "</tbody></table>\n";
    }
};

// A legend entry: a swatch drawn with `css` (a rect, or a line for kind "line").
std::string key_item(const std::string& css, const std::string& text, bool line = false) {
    // The swatch takes the same css class as the chart's own shapes, so a changed colour or
    // pattern shows in both. It is 26 pixels wide; a line runs at y 7, the middle of the rect's 1
    // to 13.
    SvgWriter s(14, "", "swatch", 26);
    if (line)
        s.line(Len::px(0), 7, Len::px(26), 7, css);
    else
        s.rect(Len::px(0), 1, Len::px(26), 12, css);
    return "<li>" + s.finish() + "<span>" + svg_escape(text) + "</span></li>";
}

// The items are joined as they are, so they have to come from key_item(), which has already
// escaped their text.
std::string key(const std::vector<std::string>& items) {
    std::string o = "<ul class=\"key\">";
    for (const std::string& i : items) o += i;
    return o + "</ul>\n";
}

// The patterns every chart refers to, once in the page.
std::string patterns() {
    // The ids must match the url(#...) fills in kStyle. vqb_report_html() puts this drawing in
    // once, ahead of the sections, because an id may occur only once in a page.
    SvgWriter s(0, "", "patterns");
    s.pattern("hatch-vermillion", "hatch", "#D55E00", "#ffffff");
    s.pattern("dots-orange", "dots", "#9a6a00", "#F7C96A");
    s.pattern("cross-purple", "cross", "#7a3f63", "#ecc6dc");
    return s.finish() + "\n";
}

// --- The counts -------------------------------------------------------------------------

std::string counts(const VqbReport& r) {
    // The counts are unsigned, so the sum taken away is first held to `entries`. With 10 entries,
    // 7 without a message and 5 not flagged, min(10, 12) is 10 and `kept` is 0 instead of wrapping
    // round to a huge number.
    const uint64_t kept = r.entries - std::min(r.entries, r.no_message + r.not_flagged);
    struct Bar {
        const char* label;
        uint64_t n;
        const char* css;
    } bars[] = {
        {"forum messages", r.forum, "forum"},
        {"private messages", r.personal, "private"},
        {"messages in PEVMHSM.DAT", r.history_messages, "history-messages"},
        {"header entries a clean keeps", kept, "kept"},
        {"entries without a message (a clean drops them)", r.no_message, "dropped"},
        {"entries whose message is not flagged (dropped too)", r.not_flagged, "dropped"},
    };
    // One scale for all six bars, so their lengths can be compared with each other. If every count
    // is 0, share() answers 0 for each.
    uint64_t most = 0;
    for (const Bar& b : bars) most = std::max(most, b.n);
    // Each bar has a band of 36: its text on the baseline at 13, the bar from 18 to 32, then a
    // gap. The loop below moves `y` by the same 36, so the two numbers change together.
    SvgWriter s(std::size(bars) * 36.0 + 4, "The board's counts as bars");
    double y = 0;
    for (const Bar& b : bars) {
        s.text(Len::pct(0), y + 13, b.label);
        s.text(Len::pct(100), y + 13, vqb_grouped(b.n), "strong", "end");
        s.rect(Len::pct(0), y + 18, Len::pct(share(b.n, most, 100)), 14, b.css);
        y += 36;
    }
    Table t{"counts-table", "The board's counts", {"What", "Count"}, {false, true}};
    // The table follows kVqbFigures, not the bars above, and reads each figure from the report
    // through a pointer to member.
    for (const VqbFigure& f : kVqbFigures) {
        std::string label = f.label;
        // Leading spaces are cut off the label. A label of spaces alone becomes empty, since
        // find_first_not_of() then gives npos and erase() takes everything.
        label.erase(0, label.find_first_not_of(' '));
        t.row({label, vqb_grouped(r.*f.value)});
    }
    return "<section id=\"counts\"><h2>Counts</h2>\n" + s.finish() + "\n" +
           key({key_item("forum", "forum"), key_item("private", "private"),
                key_item("history-messages", "PEVMHSM.DAT"), key_item("kept", "entries kept"),
                key_item("dropped", "entries a clean would drop")}) +
           t.html() + "</section>\n";
}

// --- The forums -------------------------------------------------------------------------

std::string forums(const VqbReport& r) {
    std::string o = "<section id=\"forums\"><h2>Messages per forum</h2>\n";
    if (r.forums.empty()) return o + "<p>The board has no forum messages.</p></section>\n";
    uint64_t most = 0;
    // Starts at 1 because at() below divides by it: a board whose ages are all 0 or in the future,
    // with no lifetime above 0, would otherwise divide by zero.
    int oldest = 1;
    for (const VqbForum& f : r.forums) {
        most = std::max(most, f.messages);
        oldest = std::max<int>(oldest, f.messages ? f.oldest_age : 0);
        // Lifetimes stretch the axis too, so a lifetime longer than any message's age still gets
        // its mark at its true place. A negative one, never expiring, cannot raise the maximum.
        oldest = std::max<int>(oldest, f.lifetime);
    }
    SvgWriter bars(r.forums.size() * 38.0 + 4, "Messages per forum, and how many /TIME would mark");
    double y = 0;
    for (const VqbForum& f : r.forums) {
        bars.text(Len::pct(0), y + 13, f.name, "strong");
        bars.text(
            Len::pct(100), y + 13,
            vqb_grouped(f.messages) + (f.marked ? ", " + vqb_grouped(f.marked) + " marked" : ""),
            "", "end");
        // Both parts use the scale of the largest forum, and the marked part is the right end of
        // the forum's own bar. With 3 messages, 1 marked and `most` at 3, blue runs from 0 to 66.7
        // per cent and the hatched part from there to 100. `marked` must not exceed `messages`, or
        // the first width turns negative.
        const double all = share(f.messages, most, 100);
        const double marked = share(f.marked, most, 100);
        bars.rect(Len::pct(0), y + 18, Len::pct(all - marked), 16, "forum");
        if (f.marked) bars.rect(Len::pct(all - marked), y + 18, Len::pct(marked), 16, "dropped");
        y += 38;
    }
    o += bars.finish() + "\n" +
         key({key_item("forum", "messages /TIME leaves"),
              key_item("dropped", "messages /TIME would mark (past the forum's lifetime)")});

    // Each forum's ages, newest to oldest, against its lifetime.
    o += "<h3>Ages per forum against their lifetimes</h3>\n";
    SvgWriter ages(r.forums.size() * 52.0 + 26,
                   "Each forum's ages from newest to oldest message, "
                   "with its lifetime marked");
    // Turns days into a place on an axis shared by all forums, from 0 to `oldest`. With `oldest`
    // at 800, a lifetime of 20 days falls at 2.5 per cent. Ages below 0, from messages dated in
    // the future, are held at the left edge.
    auto at = [&](int days) { return Len::pct(std::clamp(days, 0, oldest) * 100.0 / oldest); };
    y = 0;
    for (const VqbForum& f : r.forums) {
        // The text gives the ages as they are, so a message from the future reads as a negative
        // age here although its bar starts at 0.
        const std::string span = f.messages ? std::to_string(f.newest_age) + " to " +
                                                  std::to_string(f.oldest_age) + " days old"
                                            : "no messages";
        ages.text(Len::pct(0), y + 13, f.name, "strong");
        ages.text(Len::pct(0), y + 46, span + ", lifetime " + lifetime_text(f.lifetime), "small");
        if (f.messages) {
            const int from = std::max<int>(f.newest_age, 0), to = std::max<int>(f.oldest_age, 0);
            // The age where the bar changes from within to past the lifetime. Ages 3 to 25 with a
            // lifetime of 20 give a plain part from 3 to 20 and a hatched part from 20 to 25. A
            // forum that never expires has its whole bar plain. std::clamp needs `from` not above
            // `to`, so `newest_age` must not exceed `oldest_age`.
            const int life = f.lifetime < 0 ? to : std::clamp<int>(f.lifetime, from, to);
            ages.rect(at(from), y + 19, Len::pct(at(life).value - at(from).value), 14, "span");
            if (life < to)
                ages.rect(at(life), y + 19, Len::pct(at(to).value - at(life).value), 14, "past");
            if (from == to) ages.rect(at(from), y + 19, Len::px(3), 14, "span");
        }
        // Drawn outside the test for messages, so a forum with only a settings record still shows
        // its lifetime. The line reaches 3 pixels above and below the bar, which keeps it apart
        // from the bar's own edge.
        if (f.lifetime >= 0) ages.line(at(f.lifetime), y + 16, at(f.lifetime), y + 36, "life");
        y += 52;
    }
    // `y` now stands below the last forum; the 26 pixels added to the chart's height hold this
    // axis and its two labels.
    ages.line(Len::pct(0), y + 2, Len::pct(100), y + 2, "axis");
    ages.text(Len::pct(0), y + 17, "0 days", "small");
    ages.text(Len::pct(100), y + 17, vqb_grouped(static_cast<uint64_t>(oldest)) + " days", "small",
              "end");
    o += ages.finish() + "\n" +
         key({key_item("span", "ages within the lifetime"),
              key_item("past", "ages past the lifetime"),
              key_item("life", "the forum's lifetime", true)});

    // Eight columns are too many for a phone, hence the last argument, `wide`. The flags follow
    // the heads one for one; the two dates count as text and stay left-aligned.
    Table t{"forums-table",
            "Messages per forum",
            {"Forum", "Messages", "Would mark", "Lifetime (days)", "Oldest", "Newest",
             "Oldest (days)", "Newest (days)"},
            {false, true, true, true, false, false, true, true},
            true};
    for (const VqbForum& f : r.forums) {
        // Without messages there is no oldest or newest one, so the dates and ages show "-" and
        // those fields are not printed.
        const bool any = f.messages > 0;
        t.row({f.name, vqb_grouped(f.messages), vqb_grouped(f.marked),
               f.lifetime < 0 ? "never" : std::to_string(f.lifetime),
               any ? vqb_date_text(f.oldest) : "-", any ? vqb_date_text(f.newest) : "-",
               any ? std::to_string(f.oldest_age) : "-", any ? std::to_string(f.newest_age) : "-"});
    }
    return o + t.html() + "</section>\n";
}

// --- The ages ---------------------------------------------------------------------------

// Where `days` falls on the histogram's x axis, in per cent: inside its range's column, in
// proportion (an open range: its middle).
double age_at(int days, double column) {
    // The ranges must stand in rising order without gaps: the first whose end is not below `days`
    // is taken. INT16_MIN and INT16_MAX as bounds stand for an open end.
    for (size_t i = 0; i < std::size(kVqbAgeBins); ++i) {
        const VqbAgeRange& b = kVqbAgeBins[i];
        if (days > b.to) continue;
        // The 1 added puts a day at its end, so a range's last day falls on the column's right
        // edge. In the range 8 to 30, day 20 gives 13/23, or 0.57 of the column, and day 30 gives
        // 1, the border to the next column.
        const double within =
            b.from == INT16_MIN || b.to == INT16_MAX
                ? 0.5
                : (days - b.from + 1.0) / (static_cast<double>(b.to) - b.from + 1.0);
        return (static_cast<double>(i) + within) * column;
    }
    // Reached only by a number of days above the end of the last range.
    return 100;
}

// `r.ages` and kVqbAgeBins are read at the same index, so the report must hold its bins in that
// table's order and have no more of them. It must also have at least one, as the column's width is
// 100 divided by their number.
std::string ages(const VqbReport& r) {
    const size_t n = r.ages.size();
    // Starts at 1 so that a board without messages divides by 1 and gets flat columns. The sum of
    // both kinds sets the scale because they are stacked.
    uint64_t most = 1;
    for (const VqbAgeBin& b : r.ages) most = std::max(most, b.forum + b.personal);
    // The lifetimes, each with the forums that have it; then private mail's limit.
    std::map<int, std::vector<std::string>> lifetimes;
    // The map keeps the lifetimes in rising order, so their markers are numbered from left to
    // right, and forums with the same lifetime share one marker. Forums that never expire have no
    // place on the axis and are left out.
    for (const VqbForum& f : r.forums)
        if (f.lifetime >= 0) lifetimes[f.lifetime].push_back(f.name);
    // The 22 pixels on top hold the markers' numbers, the 40 below the plot the names of the
    // ranges and the axis' caption.
    const double top = 22, plot = 170, column = 100.0 / static_cast<double>(n);
    SvgWriter s(top + plot + 40,
                "The messages' ages in days as a histogram, forum and private "
                "messages stacked, each forum's lifetime marked");
    for (int g = 1; g <= 4; ++g) {
        const double gy = top + plot - plot * g / 4;
        s.line(Len::pct(0), gy, Len::pct(100), gy, "grid");
    }
    for (size_t i = 0; i < n; ++i) {
        const VqbAgeBin& b = r.ages[i];
        // Each column leaves a tenth of its width free on both sides; the bar takes the other 0.8,
        // so its middle, where the texts are centred, is `x` plus 0.4.
        const double x = static_cast<double>(i) * column + column * 0.1;
        const double hf = plot * static_cast<double>(b.forum) / static_cast<double>(most);
        const double hp = plot * static_cast<double>(b.personal) / static_cast<double>(most);
        s.rect(Len::pct(x), top + plot - hf, Len::pct(column * 0.8), hf, "forum");
        // SVG's y grows downwards, so the private part stands on the forum part by taking both
        // heights from the base line.
        s.rect(Len::pct(x), top + plot - hf - hp, Len::pct(column * 0.8), hp, "private");
        s.text(Len::pct(x + column * 0.4), top + plot - hf - hp - 4,
               vqb_grouped(b.forum + b.personal), "small", "middle");
        // Each column named by where its range starts, short enough for a phone's width.
        const VqbAgeRange& range = kVqbAgeBins[i];
        // The open ranges are named by their limit: the last one, from 731, reads "> 730". The
        // others show their first day, so 8 to 30 reads "8".
        const std::string start = range.from == INT16_MIN ? "< 0"
                                  : range.to == INT16_MAX ? "> " + std::to_string(range.from - 1)
                                                          : std::to_string(range.from);
        s.text(Len::pct(x + column * 0.4), top + plot + 15, start, "small", "middle");
    }
    s.line(Len::pct(0), top + plot, Len::pct(100), top + plot, "axis");
    s.text(Len::pct(50), top + plot + 32, "age in days (each column from the age below it)",
           "small", "middle");
    // The markers, numbered; the list below the chart names them.
    std::string list = "<ol class=\"lifetimes\">";
    // Counts across all calls of marker(). The list below numbers its items by position, so each
    // call has to add exactly one number and one item.
    int number = 0;
    auto marker = [&](int days, const std::string& css, const std::string& what) {
        const double x = age_at(days, column);
        s.line(Len::pct(x), top - 6, Len::pct(x), top + plot, css);
        s.text(Len::pct(x), top - 9, std::to_string(++number), "small strong", "middle");
        list += "<li>" + svg_escape(what) + "</li>";
    };
    for (const auto& [days, names] : lifetimes) {
        std::string who;
        for (const std::string& name : names) who += (who.empty() ? "" : ", ") + name;
        marker(days, "life", "a lifetime of " + std::to_string(days) + " days: " + who);
    }
    // Comes after the forums' lifetimes and so has the highest number, wherever its line falls.
    // With lifetimes of 5 and 20 days, those are 1 and 2 and private mail is 3.
    marker(kToolAgeLimit, "limit",
           "private messages: " + std::to_string(kToolAgeLimit) + " days (" +
               vqb_grouped(r.private_past_limit) + " are older)");
    list += "</ol>\n";

    Table t{"ages-table",
            "Messages by age",
            {"Age (days)", "Forum messages", "Private messages"},
            {false, true, true}};
    for (size_t i = 0; i < n; ++i)
        t.row(
            {kVqbAgeBins[i].label, vqb_grouped(r.ages[i].forum), vqb_grouped(r.ages[i].personal)});
    return "<section id=\"ages\"><h2>Ages of the messages</h2>\n" + s.finish() + "\n" +
           key({key_item("forum", "forum messages"), key_item("private", "private messages"),
                key_item("life", "a forum's lifetime", true),
                key_item("limit", "private messages' limit", true)}) +
           list + "<p id=\"private-past\">Private messages older than " +
           std::to_string(kToolAgeLimit) + " days: <b>" + vqb_grouped(r.private_past_limit) +
           "</b></p>\n" + t.html() + "</section>\n";
}

// --- The history of cleans --------------------------------------------------------------

// One panel of the line chart: the values of `what` clean by clean.
void panel(SvgWriter& s, const std::vector<VqbLoggedClean>& cleans, uint64_t VqbLoggedClean::*what,
           double top, double height, const std::string& title, const char* line_css,
           bool squares) {
    // Each panel has its own scale, so a few dropped entries stay readable beside a history of
    // many. It starts at 1 so that values that are all 0 divide by 1 and lie on the axis.
    uint64_t most = 1;
    for (const VqbLoggedClean& c : cleans) most = std::max(most, c.*what);
    const double left = 14, right = 97;  // per cent: room for the axis' numbers on the left
    // Cleans are spaced evenly by their order, not by their dates: three fall at 14, 55.5 and 97
    // per cent. A single one is put in the middle, since the division by size - 1 would be by
    // zero.
    auto x = [&](size_t i) {
        return Len::pct(cleans.size() < 2 ? (left + right) / 2
                                          : left + (right - left) * static_cast<double>(i) /
                                                       static_cast<double>(cleans.size() - 1));
    };
    auto y = [&](uint64_t v) {
        return top + height - height * static_cast<double>(v) / static_cast<double>(most);
    };
    s.text(Len::pct(0), top - 20, title, "strong");
    s.line(Len::pct(left), top, Len::pct(right), top, "grid");
    s.line(Len::pct(left), top + height, Len::pct(right), top + height, "axis");
    s.text(Len::pct(left), top + 4, vqb_grouped(most), "small", "end", -4);
    s.text(Len::pct(left), top + height + 4, "0", "small", "end", -4);
    // Starts at the second clean, each line joining a point to the one before; a single clean has
    // only its marker.
    for (size_t i = 1; i < cleans.size(); ++i)
        s.line(x(i - 1), y(cleans[i - 1].*what), x(i), y(cleans[i].*what), line_css);
    // Markers while they stay apart; past that the line alone.
    if (cleans.size() <= 60)
        for (size_t i = 0; i < cleans.size(); ++i) {
            const std::string tip = cleans[i].date + ": " + vqb_grouped(cleans[i].*what);
            // The flag picks shape and colour class together, so the two panels differ even
            // without colour.
            if (squares)
                s.square(x(i), y(cleans[i].*what), 3.5, "drop-dot", tip);
            else
                s.circle(x(i), y(cleans[i].*what), 3.5, "size-dot", tip);
        }
    // The last value beside its point: above it, or below when the point is at the top.
    const double last = y(cleans.back().*what);
    // Less than 14 pixels below the panel's top there is no room above the point, so the number
    // goes 16 below it; elsewhere it goes 7 above. The text ends at the point and therefore does
    // not run past the right edge.
    s.text(x(cleans.size() - 1), last < top + 14 ? last + 16 : last - 7,
           vqb_grouped(cleans.back().*what), "small", "end");
}

std::string history(const VqbReport& r) {
    std::string o = "<section id=\"history\"><h2>The history, clean by clean</h2>\n";
    // No log at all and a log without cleans are told apart, each with its own sentence in place
    // of the chart.
    if (!r.has_log)
        return o +
               "<p>No VUQBOARD.LOG in the board's folder: vuqboard clean starts one.</p>"
               "</section>\n";
    // This return also guards what follows: panel() and the dates below call front() and back(),
    // which are undefined on an empty vector.
    if (r.cleans.empty()) return o + "<p>VUQBOARD.LOG tells of no clean yet.</p></section>\n";
    const std::vector<VqbLoggedClean>& c = r.cleans;
    // The height follows from the panels: the first plots from 34 to 144, the second from 194 to
    // 304 with its title in the gap, and the dates stand at 330. Moving one means moving the
    // others.
    SvgWriter s(342, "The header history's size and the entries dropped, clean by clean");
    panel(s, c, &VqbLoggedClean::entries, 34, 110, "PEVMHS.DAT's entries before each clean",
          "size-line", false);
    // The same cleans give the same x places as in the panel above, so a drop stands right under
    // the size it was taken from.
    panel(s, c, &VqbLoggedClean::dropped, 194, 110, "entries dropped by each clean", "drop-line",
          true);
    // The first ten characters are the day: "2026-12-01 03:00:00" becomes "2026-12-01". A shorter
    // text is taken whole.
    s.text(Len::pct(14), 330, c.front().date.substr(0, 10), "small");
    if (c.size() > 1) s.text(Len::pct(97), 330, c.back().date.substr(0, 10), "small", "end");
    o += s.finish() + "\n" +
         key({key_item("size-line", "entries before the clean (circles)", true),
              key_item("drop-line", "entries dropped (squares)", true)});
    if (r.log_lines_skipped)
        o += "<p>" + vqb_grouped(r.log_lines_skipped) +
             " lines of VUQBOARD.LOG are not log lines and were left out.</p>\n";
    Table t{"cleans-table",
            "Cleans in VUQBOARD.LOG",
            {"Date", "Result", "Entries", "Kept", "Dropped"},
            {false, false, true, true, true},
            true};
    for (const VqbLoggedClean& e : c)
        t.row({e.date, e.result, vqb_grouped(e.entries), vqb_grouped(e.kept),
               vqb_grouped(e.dropped)});
    return o + t.html() + "</section>\n";
}

}  // namespace

// Builds the whole page in memory and returns it; writing it somewhere is the caller's part. The
// folder's name and the date are escaped on their way in, while the style sheet and the sections
// are finished markup and must not be escaped again. The number of marks covers private messages
// too, so it can be higher than the forums' marked messages added up.
std::string vqb_report_html(const VqbReport& r) {
    const std::string board = vqb_utf8(r.board, VqbCharset::kUtf8);
    std::string o =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Board report: " +
        svg_escape(board) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n" +
        patterns() + "<main>\n<h1>Board report</h1>\n<p class=\"meta\">Board in <b id=\"board\">" +
        svg_escape(board) + "</b></p>\n<p>Made <time id=\"date\">" + svg_escape(r.date) +
        "</time>: the ages are counted from this day. /TIME would mark <b id=\"marks\">" +
        vqb_grouped(r.marks.size()) +
        "</b> messages (<code>vuqboard report</code> lists them).</p>\n";
    // Each section is built from the report alone and closes its own tags, so they can be
    // reordered without touching one another.
    return o + counts(r) + forums(r) + ages(r) + history(r) + "</main>\n</body>\n</html>\n";
}
