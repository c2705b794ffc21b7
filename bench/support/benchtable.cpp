/*
 * Collects rows of a measured figure beside an anchor figure and prints them as one aligned text
 * table with their ratio. Rows are only appended and never removed, and print can be called more
 * than once. print makes two passes: the first formats every value and widens each column to its
 * longest entry, the second writes the header and the rows.
 */
#include "benchtable.h"

#include <algorithm>
#include <cmath>

namespace {

// Precision shrinks as magnitude grows, so 250 prints as "250.0" and 0.5 as "0.500"; text longer
// than 63 characters is cut off.
std::string formatValue(double v, const std::string& unit) {
    char text[64];
    const double a = std::fabs(v);
    const char* f = a >= 1000 ? "%.0f %s" : a >= 100 ? "%.1f %s" : a >= 1 ? "%.2f %s" : "%.3f %s";
    snprintf(text, sizeof(text), f, v, unit.c_str());
    return text;
}

}  // namespace

BenchTable::BenchTable(std::string title) : m_title(std::move(title)) {}

void BenchTable::add(const std::string& figure, double value, const std::string& anchor, double anchorValue,
                     const std::string& unit) {
    m_rows.push_back({figure, value, anchor, anchorValue, unit});
}

void BenchTable::addWithoutAnchor(const std::string& figure, double value, const std::string& unit,
                                  const std::string& reason) {
    // The reason fills the anchor column, and an anchor value of 0 marks the row as unanchored.
    m_rows.push_back({figure, value, reason, 0.0, unit});
}

void BenchTable::print(FILE* out) const {
    // These starting widths are the lengths of the header labels, so the headers always fit.
    size_t wf = 6, wv = 5, wa = 6, wav = 5;
    std::vector<std::string> values, anchors;
    for (const Row& r : m_rows) {
        values.push_back(formatValue(r.value, r.unit));
        // Any anchor value that is not positive, including a measured 0, prints blank here and
        // gives "n/a" as the ratio.
        anchors.push_back(r.anchorValue > 0 ? formatValue(r.anchorValue, r.unit) : "");
        wf = std::max(wf, r.figure.size());
        wv = std::max(wv, values.back().size());
        wa = std::max(wa, r.anchor.size());
        wav = std::max(wav, anchors.back().size());
    }
    fprintf(out, "\n%s\n", m_title.c_str());
    fprintf(out, "%-*s  %*s  %-*s  %*s  %s\n", int(wf), "figure", int(wv), "value", int(wa), "anchor", int(wav),
            "value", "ratio");
    for (size_t i = 0; i < m_rows.size(); i++) {
        const Row& r = m_rows[i];
        char ratio[32] = "n/a";
        // For example, 3.0 over an anchor of 1.5 prints "2.00".
        if (r.anchorValue > 0) snprintf(ratio, sizeof(ratio), "%.2f", r.value / r.anchorValue);
        fprintf(out, "%-*s  %*s  %-*s  %*s  %s\n", int(wf), r.figure.c_str(), int(wv), values[i].c_str(), int(wa),
                r.anchor.c_str(), int(wav), anchors[i].c_str(), ratio);
    }
    fflush(out);
}
