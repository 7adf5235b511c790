// A small writer of SVG drawings, for the charts of vuqboard's report page: rectangles,
// lines, circles, texts and fill patterns, with every text escaped.
//
// A length along x is in pixels or a share of the drawing's width (Len::pct), so a chart
// stretches to the page's width while its texts keep their size: the drawing has a width
// of 100 % and a height in pixels, and no viewBox. Lengths along y are pixels.
//
// Why our own: the page needs a few shapes and no script, and a library for charts would
// bring script, fonts or a run-time of its own; these few calls are the whole of it.
#pragma once

#include <string>

// A length along x: pixels, or a share of the width in per cent.
struct Len {
    double value = 0;
    bool percent = false;
    static Len px(double v) { return {v, false}; }
    static Len pct(double v) { return {v, true}; }
};

// `s` (UTF-8) with &, <, >, " and ' escaped, for HTML and SVG texts and attribute values.
std::string svg_escape(const std::string& s);
// A number as SVG writes it: at most two decimals, no trailing zeros ("12", "12.5").
std::string svg_number(double v);

class SvgWriter {
  public:
    // A drawing `height` pixels high, named `label` for screen readers (role img; "": a
    // decoration they skip); `css` its class; `width` > 0: that many pixels wide.
    SvgWriter(double height, const std::string& label, const std::string& css = "chart",
              double width = 0);

    // A fill pattern `id` for classes to use (fill: url(#id)): `kind` "hatch" (diagonal
    // lines), "dots" or "cross", drawn in `colour` over `ground`.
    void pattern(const std::string& id, const std::string& kind, const std::string& colour,
                 const std::string& ground);
    void rect(Len x, double y, Len width, double height, const std::string& css,
              const std::string& title = "");
    void line(Len x1, double y1, Len x2, double y2, const std::string& css);
    void circle(Len x, double y, double r, const std::string& css, const std::string& title = "");
    // A square of side 2r centred on (x, y).
    void square(Len x, double y, double r, const std::string& css, const std::string& title = "");
    // `anchor`: start, middle or end; `dx` pixels added to x.
    void text(Len x, double y, const std::string& s, const std::string& css = "",
              const char* anchor = "start", double dx = 0);
    // The whole drawing.
    std::string finish() const;

  private:
    std::string defs_;
    std::string body_;
    std::string head_;
};
