// The report page's SVG writer (see svg_writer.h).
#include "operator/svg_writer.h"

#include <cmath>
#include <cstdio>

namespace {

// A share of the width keeps its percent sign and a pixel length stays bare: 12.5 gives "12.5%" or
// "12.5".
std::string len(Len l) {
    return svg_number(l.value) + (l.percent ? "%" : "");
}

// The leading blank lets calls be chained straight after a tag name. Only the value is escaped, so
// `name` must be a plain attribute name.
std::string attr(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + svg_escape(value) + "\"";
}

// Ends a start tag the caller left open: self-closed without a title, otherwise with a title child
// and the closing rect tag. circle() relies on that exact ending.
std::string title_of(const std::string& title) {
    return title.empty() ? "/>" : "><title>" + svg_escape(title) + "</title></rect>";
}

}  // namespace

// One pass over the input, so the ampersands it adds are not escaped again. Both quote marks are
// covered because attr() puts the result inside double quotes.
std::string svg_escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string svg_number(double v) {
    // SVG has no number for NaN or infinity, so they are drawn as 0.
    if (!std::isfinite(v)) v = 0;
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", v);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    // The zeros go first, and the point stops them: 100.00 becomes "100." and then "100", while
    // 2.50 becomes "2.5".
    if (s.back() == '.') s.pop_back();
    // A tiny negative such as -0.001 prints as "-0.00" and is stripped to "-0".
    return s == "-0" ? "0" : s;
}

SvgWriter::SvgWriter(double height, const std::string& label, const std::string& css,
                     double width) {
    // A width of zero or less fills the container. Without a label the drawing is hidden from
    // screen readers.
    head_ =
        "<svg xmlns=\"http://www.w3.org/2000/svg\"" +
        attr("width", width > 0 ? svg_number(width) : "100%") + attr("height", svg_number(height)) +
        attr("class", css) +
        (label.empty() ? " aria-hidden=\"true\"" : " role=\"img\"" + attr("aria-label", label)) +
        ">";
}

void SvgWriter::pattern(const std::string& id, const std::string& kind, const std::string& colour,
                        const std::string& ground) {
    defs_ += "<pattern" + attr("id", id) +
             " width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
             "<rect width=\"6\" height=\"6\"" +
             attr("fill", ground) + "/>";
    const std::string stroke = attr("stroke", colour);
    // Any other kind gets diagonal stripes; the short strokes at two corners fill in what
    // neighbouring tiles' stripes would leave cut off.
    if (kind == "dots")
        defs_ += "<circle cx=\"3\" cy=\"3\" r=\"1.3\"" + attr("fill", colour) + "/>";
    else if (kind == "cross")
        defs_ += "<path d=\"M0 3H6M3 0V6\"" + stroke + " stroke-width=\"1.2\"/>";
    else
        defs_ += "<path d=\"M-1 1L1 -1M0 6L6 0M5 7L7 5\"" + stroke + " stroke-width=\"1.6\"/>";
    defs_ += "</pattern>";
}

void SvgWriter::rect(Len x, double y, Len width, double height, const std::string& css,
                     const std::string& title) {
    body_ += "<rect" + attr("x", len(x)) + attr("y", svg_number(y)) + attr("width", len(width)) +
             attr("height", svg_number(height)) + attr("class", css) + title_of(title);
}

void SvgWriter::line(Len x1, double y1, Len x2, double y2, const std::string& css) {
    body_ += "<line" + attr("x1", len(x1)) + attr("y1", svg_number(y1)) + attr("x2", len(x2)) +
             attr("y2", svg_number(y2)) + attr("class", css) + "/>";
}

void SvgWriter::circle(Len x, double y, double r, const std::string& css,
                       const std::string& title) {
    std::string end = title_of(title);
    // The four letters before the final ">" are "rect"; swapping them makes the closing tag match.
    if (!title.empty()) end.replace(end.size() - 5, 4, "circle");
    body_ += "<circle" + attr("cx", len(x)) + attr("cy", svg_number(y)) + attr("r", svg_number(r)) +
             attr("class", css) + end;
}

void SvgWriter::square(Len x, double y, double r, const std::string& css,
                       const std::string& title) {
    // A rectangle's corner cannot be a share of the width less some pixels: a nested drawing
    // placed at the share holds it, shifted back by r.
    body_ += "<svg" + attr("x", len(x)) + attr("y", svg_number(y - r)) + " overflow=\"visible\">";
    // Half the square lies at negative x, which the nested drawing would clip without
    // overflow="visible". With r = 4 it spans -4 to 4 around x.
    rect(Len::px(-r), 0, Len::px(2 * r), 2 * r, css, title);
    body_ += "</svg>";
}

// `anchor` must not be null. A zero dx and a "start" anchor are SVG's defaults, so they are left
// out.
void SvgWriter::text(Len x, double y, const std::string& s, const std::string& css,
                     const char* anchor, double dx) {
    body_ += "<text" + attr("x", len(x)) + attr("y", svg_number(y)) +
             (dx != 0 ? attr("dx", svg_number(dx)) : std::string()) +
             (css.empty() ? std::string() : attr("class", css)) +
             (std::string(anchor) == "start" ? std::string() : attr("text-anchor", anchor)) + ">" +
             svg_escape(s) + "</text>";
}

// Shapes paint in the order they were added, later ones on top. Patterns are gathered apart, so
// one may be added after a shape that uses it.
std::string SvgWriter::finish() const {
    return head_ + (defs_.empty() ? "" : "<defs>" + defs_ + "</defs>") + body_ + "</svg>";
}
