// SPDX-License-Identifier: Apache-2.0
// Rows sorted by their group's key when they do not arrive sorted: stable,
// and the same when the rows spill to temporary files and merge back in
// several passes as when they fit in memory.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runner/sort.h"

namespace kesta::test {
namespace {

using runner::Commit;
using runner::Value;

class Rows : public runner::RowSource {
public:
    explicit Rows(std::vector<Commit> rows) : rows(std::move(rows)) {}
    bool Next(Commit& row) override {
        if (next == rows.size()) return false;
        row = rows[next++];
        return true;
    }
    std::vector<Commit> rows;
    std::size_t next = 0;
};

Value Text(std::string text) {
    Value v;
    v.text = std::move(text);
    return v;
}

// Keys from few customers in a random order; each row names its place.
std::vector<Commit> Shuffled(int count) {
    std::mt19937 random(7);
    std::vector<Commit> rows;
    for (int i = 0; i < count; ++i) {
        Commit c;
        c.section = "D";
        c.where = "rows.csv:" + std::to_string(i + 2);
        Value amount;
        amount.kind = Value::Kind::Real;
        amount.real = i + 0.25;
        Value n;
        n.kind = Value::Kind::Integer;
        n.integer = -i;
        n.cheque = i % 2;
        c.values = {{"K", Text("C" + std::to_string(random() % 37))},
                    {"Sub", Text(std::to_string(random() % 3))},
                    {"Amt", amount},
                    {"N", n}};
        rows.push_back(std::move(c));
    }
    return rows;
}

std::vector<Commit> ReadAll(runner::RowSource& source) {
    std::vector<Commit> out;
    Commit row;
    while (source.Next(row)) out.push_back(row);
    return out;
}

void ExpectSame(const std::vector<Commit>& got, const std::vector<Commit>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].where, expected[i].where) << i;
        ASSERT_EQ(got[i].values.size(), expected[i].values.size());
        for (std::size_t v = 0; v < got[i].values.size(); ++v) {
            const Value& a = got[i].values[v].second;
            const Value& b = expected[i].values[v].second;
            EXPECT_EQ(got[i].values[v].first, expected[i].values[v].first);
            EXPECT_TRUE(a.kind == b.kind && a.text == b.text && a.integer == b.integer &&
                        a.real == b.real && a.cheque == b.cheque)
                << got[i].where;
        }
    }
}

// The order of a stable sort in memory, whether the rows fit or spill to
// runs merged two at a time (many passes), read again after a rewind.
TEST(SortTest, SpilledRunsMergeToTheStableOrder) {
    const std::vector<std::string> by = {"K", "Sub"};
    std::vector<Commit> expected = Shuffled(3000);
    runner::SortRows(expected, by);
    for (std::size_t i = 1; i < expected.size(); ++i) {
        const auto& a = expected[i - 1].values;
        const auto& b = expected[i].values;
        bool sameKey = a[0].second.text == b[0].second.text && a[1].second.text == b[1].second.text;
        if (sameKey) {  // the rows of a key keep their order
            ASSERT_LT(std::stoi(expected[i - 1].where.substr(9)),
                      std::stoi(expected[i].where.substr(9)));
        }
    }

    Rows fits(Shuffled(3000));
    runner::SortedRows inMemory(fits, by);
    ExpectSame(ReadAll(inMemory), expected);
    EXPECT_EQ(inMemory.spilled(), 0u);

    Rows spills(Shuffled(3000));
    runner::SortedRows merged(spills, by, 16 << 10, 2);
    ExpectSame(ReadAll(merged), expected);
    EXPECT_GT(merged.spilled(), 20u);  // runs, and the passes that merged them
    ASSERT_TRUE(merged.Rewind());
    ExpectSame(ReadAll(merged), expected);
}

TEST(SortTest, ARowWithoutTheKeyIsRefusedWithItsPlace) {
    std::vector<Commit> rows = Shuffled(5);
    rows[3].values.erase(rows[3].values.begin());
    Rows source(rows);
    runner::SortedRows sorted(source, {"K"});
    Commit row;
    try {
        sorted.Next(row);
        FAIL() << "no error";
    } catch (const runner::DataError& e) {
        EXPECT_STREQ(e.what(), "rows.csv:5: the row has no value for \"K\", which group_by names");
    }
    EXPECT_THROW(runner::SortRows(rows, {"K"}), runner::DataError);
}

}  // namespace
}  // namespace kesta::test
