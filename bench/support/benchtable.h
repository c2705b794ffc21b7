// The closing table of a benchmark: every figure beside its anchor, a plain
// reference measured in the same run on the same machine, and their ratio
// (figure / anchor), so that a reader can judge the figure without knowing
// the machine.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

class BenchTable {
public:
    explicit BenchTable(std::string title);

    // One row; both values in `unit`. A non-positive anchor prints as "n/a".
    void add(const std::string& figure, double value, const std::string& anchor, double anchorValue,
             const std::string& unit);
    // A row whose anchor could not be measured in this run (the reason shows in its place).
    void addWithoutAnchor(const std::string& figure, double value, const std::string& unit, const std::string& reason);
    void print(FILE* out = stdout) const;

private:
    struct Row {
        std::string figure;
        double value;
        std::string anchor;
        double anchorValue;
        std::string unit;
    };
    std::string m_title;
    std::vector<Row> m_rows;
};
