// The batch's HTML report: one page that needs nothing else, read in a real
// headless browser: its summary, its pictures of the boards, and the replay
// of a solution by the buttons and the keys, to the end, where every box
// stands on a goal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "browser.h"
#include "report.h"
#include "support.h"

namespace {

const std::vector<std::string> microban_1 = {"####", "# .#", "#  ###", "#*@  #", "#  $ #", "#  ###", "####"};
const std::string microban_1_lurd = "dlUrrrdLullddrUluRuulDrddrruLdlUU";  // 33 moves, 8 pushes

// 20 x 6, wider than the solver's board: two boxes pushed right onto their
// goals from the far end.
const std::vector<std::string> wide = {"####################", "#                  #",
                                       "# $ .            @ #", "#                  #",
                                       "# $ .              #", "####################"};
const std::string wide_lurd = "u" + std::string(16, 'l') + "dRRdlldRR";  // 26 moves, 4 pushes

const std::vector<std::string> stuck = {"#####", "#.@$#", "#####"};

tools::Report sample() {
    tools::Report r;
    r.heading = "A <report> & more";
    r.subtitle = "souko-batch -t 60";
    r.collections = {"microban", "big"};
    r.outcomes = {"solved", "not solved", "out of time", "error"};
    r.levels.push_back(
        {"microban-1", "1", 0, microban_1, "solved", "souko", 33, 8, 0.25, microban_1_lurd, ""});
    // A Latin-1 title with markup in it, shown as the text it is.
    r.levels.push_back({"stuck", "</script><b>Zo\xeb</b>", 0, stuck, "not solved", "", -1, -1, 0.5, "", ""});
    r.levels.push_back({"big-1", "Wide", 1, wide, "solved", "souko-solve", 26, 4, 1.5, wide_lurd, ""});
    r.levels.push_back({"big-2", "", 1, stuck, "out of time", "", -1, -1, 60, "", "killed at the limit"});
    return r;
}

/// The picture of a level's board read back from its canvas: the colour at
/// the centre of every cell as the character of the common notation ('@'
/// for the man whether or not on a goal), outside the walls a blank; rows
/// without blanks at their ends, joined by line feeds.
std::string picture(test::Browser& b, const std::string& name) {
    return b.eval(R"((() => {
  const c = document.querySelector('.level[data-name="' + )" +
                  std::string("'") + name + "'" + R"( + '"] canvas');
  if (!c) return "no picture";
  const s = +c.dataset.cell, img = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  const kinds = { "6b5b4b": "#", "ece6d6": " ", "d64541": ".", "d9a441": "$", "3a9a5b": "*", "2f5fb3": "@" };
  const rows = [];
  for (let y = 0; y < c.height / s; y++) {
    let row = "";
    for (let x = 0; x < c.width / s; x++) {
      const i = ((y * s + (s >> 1)) * c.width + x * s + (s >> 1)) * 4;
      if (img[i + 3] === 0) { row += " "; continue; }
      const hex = [0, 1, 2].map(k => img[i + k].toString(16).padStart(2, "0")).join("");
      row += kinds[hex] || "?";
    }
    rows.push(row.replace(/ +$/, ""));
  }
  return rows.join("\n");
})())");
}

std::string joined(const std::vector<std::string>& rows) {
    std::string s;
    for (const std::string& r : rows) s += (s.empty() ? "" : "\n") + r;
    return s;
}

std::string status(test::Browser& b, const std::string& name) {
    return b.eval("document.querySelector('.level[data-name=\"" + name + "\"] .status').textContent");
}

}  // namespace

/// A page in the browser: the test skips where there is none.
class ReportPage : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_BROWSER();
        b_.emplace();
        ASSERT_TRUE(b_->ok()) << b_->error();
    }

    /// Writes the page of a report and opens it: ready, and the boards in
    /// view drawn, as they are as soon as the page has laid them out.
    void open(const tools::Report& report) {
        dir_.write("report.html", tools::report_html(report));
        b_->open("file://" + dir_.file("report.html"));
        ASSERT_TRUE(b_->wait_for("document.body.dataset.ready === '1'"));
        ASSERT_TRUE(
            b_->wait_for("[...document.querySelectorAll('.level')].every(a => a.style.display === 'none' ||"
                         " a.getBoundingClientRect().top > innerHeight || a.querySelector('canvas'))"));
    }

    test::Browser& browser() { return *b_; }

private:
    test::TempDir dir_;
    std::optional<test::Browser> b_;
};

TEST(ToolsReport, ThePageNeedsNothingButItself) {
    const std::string html = tools::report_html(sample());
    for (const char* outside : {"http:", "https:", "src=", "href=", "url(", "@import", "//cdn"})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    // The data cannot end its script element: a title's "</script>" is escaped.
    std::size_t ends = 0;
    for (std::size_t at = 0; (at = html.find("</script>", at)) != std::string::npos; ++at) ++ends;
    EXPECT_EQ(ends, 2u);
    EXPECT_NE(html.find("<title>A &lt;report&gt; &amp; more</title>"), std::string::npos);
    EXPECT_EQ(tools::json_string("a\"b\\c\n<\x01\xe9"), "\"a\\\"b\\\\c\\n\\u003c\\u0001\xc3\xa9\"");
}

TEST_F(ReportPage, TheBrowserShowsTheSummaryTheFactsAndTheBoards) {
    open(sample());
    test::Browser& b = browser();
    EXPECT_EQ(b.eval("document.title"), "A <report> & more");
    EXPECT_EQ(b.eval("[...document.querySelectorAll('table.summary tr')]"
                     ".map(r => [...r.cells].map(c => c.textContent).join('|')).join('\\n')"),
              "collection|levels|solved|not solved|out of time|by souko|by souko-solve|time\n"
              "microban|2|1|1|0|1|0|0.75 s\n"
              "big|2|1|0|1|0|1|61.50 s\n"
              "all|4|2|1|1|1|1|62.25 s");
    EXPECT_EQ(
        b.eval("[...document.querySelectorAll('.level')]"
               ".map(a => a.querySelector('h2').textContent + ' | ' + a.querySelector('.facts').textContent"
               " + (a.querySelector('.note') ? ' | ' + a.querySelector('.note').textContent : ''))"
               ".join('\\n')"),
        "microban-11 | solved souko \u00b7 33 moves, 8 pushes \u00b7 0.25 s\n"
        "stuck</script><b>Zo\u00eb</b> | not solved 0.50 s\n"
        "big-1Wide | solved souko-solve \u00b7 26 moves, 4 pushes \u00b7 1.50 s\n"
        "big-2 | out of time 60.00 s | killed at the limit");
    // Every board as drawn, the man in his place, boxes on goals and off.
    EXPECT_EQ(picture(b, "microban-1"), joined(microban_1));
    EXPECT_EQ(picture(b, "stuck"), joined(stuck));
    EXPECT_EQ(picture(b, "big-1"), joined(wide));
    // A solved level has its replay, the others none.
    EXPECT_EQ(status(b, "microban-1"), "move 0 of 33, push 0 of 8");
    EXPECT_EQ(b.eval("document.querySelectorAll('.controls').length"), "2");

    // A count of the summary shows the levels it counts.
    ASSERT_TRUE(b.click("table.summary tr:nth-child(3) td:nth-child(5) button"));
    EXPECT_EQ(b.eval("document.getElementById('shown').textContent"), "1 of 4 levels shown");
    EXPECT_EQ(b.eval("[...document.querySelectorAll('.level')].filter(a => a.style.display !== 'none')"
                     ".map(a => a.dataset.name).join(' ')"),
              "big-2");
}

TEST_F(ReportPage, ASolutionIsReplayedByKeysAndButtonsToItsEnd) {
    open(sample());
    test::Browser& b = browser();
    const std::string one = ".level[data-name=\"microban-1\"]";

    // The keys go to the level clicked on.
    ASSERT_TRUE(b.click(one + " canvas"));
    for (int k = 0; k < 3; ++k) b.key("ArrowRight");
    EXPECT_EQ(status(b, "microban-1"), "move 3 of 33, push 1 of 8");
    // d, l, then the box on the goal pushed up: the man stands on that goal.
    EXPECT_EQ(picture(b, "microban-1"), "####\n# .#\n#$ ###\n#@   #\n#  $ #\n#  ###\n####");
    b.key("ArrowLeft");
    EXPECT_EQ(status(b, "microban-1"), "move 2 of 33, push 0 of 8");
    b.key("ArrowDown");
    EXPECT_EQ(status(b, "microban-1"), "move 3 of 33, push 1 of 8");
    b.key("ArrowDown");
    EXPECT_EQ(status(b, "microban-1"), "move 8 of 33, push 2 of 8");
    b.key("ArrowUp");
    EXPECT_EQ(status(b, "microban-1"), "move 3 of 33, push 1 of 8");
    b.key("ArrowUp");
    EXPECT_EQ(status(b, "microban-1"), "move 0 of 33, push 0 of 8");
    EXPECT_EQ(picture(b, "microban-1"), joined(microban_1));
    b.key("End");
    EXPECT_EQ(status(b, "microban-1"), "move 33 of 33, push 8 of 8");
    b.key("Home");
    EXPECT_EQ(status(b, "microban-1"), "move 0 of 33, push 0 of 8");

    // A push number typed in, Enter or the button.
    ASSERT_TRUE(b.click(one + " input.push"));
    b.type("5");
    b.key("Enter");
    EXPECT_EQ(status(b, "microban-1"), "move 22 of 33, push 5 of 8");
    b.eval("document.querySelector('" + one + " input.push').value = '7'");
    ASSERT_TRUE(b.click(one + " button[data-act=push]"));
    EXPECT_EQ(status(b, "microban-1"), "move 32 of 33, push 7 of 8");
    // The buttons.
    ASSERT_TRUE(b.click(one + " button[data-act=step]"));
    EXPECT_EQ(status(b, "microban-1"), "move 33 of 33, push 8 of 8");
    ASSERT_TRUE(b.click(one + " button[data-act=back]"));
    ASSERT_TRUE(b.click(one + " button[data-act=back]"));
    EXPECT_EQ(status(b, "microban-1"), "move 31 of 33, push 6 of 8");
    ASSERT_TRUE(b.click(one + " button[data-act=end]"));
    EXPECT_EQ(status(b, "microban-1"), "move 33 of 33, push 8 of 8");
    ASSERT_TRUE(b.click(one + " button[data-act=start]"));
    EXPECT_EQ(status(b, "microban-1"), "move 0 of 33, push 0 of 8");

    // Play from the start to the end: every box on a goal.
    b.eval("document.querySelector('" + one + " select.speed').value = '256'");
    ASSERT_TRUE(b.click(one + " button[data-act=play]"));
    ASSERT_TRUE(
        b.wait_for("document.querySelector('" + one + " .status').textContent.startsWith('move 33 of 33')"));
    EXPECT_EQ(status(b, "microban-1"), "move 33 of 33, push 8 of 8");
    EXPECT_EQ(picture(b, "microban-1"), "####\n# *#\n# @###\n#*   #\n#    #\n#  ###\n####");

    // The wide level, played by Space: its boxes end on their goals too.
    const std::string big = ".level[data-name=\"big-1\"]";
    b.eval("document.querySelector('" + big + " select.speed').value = '256'");
    ASSERT_TRUE(b.click(big + " canvas"));
    b.key(" ");
    ASSERT_TRUE(
        b.wait_for("document.querySelector('" + big + " .status').textContent.startsWith('move 26 of 26')"));
    EXPECT_EQ(picture(b, "big-1"),
              "####################\n#                  #\n#   *              #\n"
              "#                  #\n#  @*              #\n####################");
}

TEST_F(ReportPage, FiveThousandLevelsOpenWithTheBoardsInViewDrawn) {
    tools::Report r;
    r.heading = "many";
    r.collections = {"level"};
    r.outcomes = {"solved"};
    for (int k = 1; k <= 5000; ++k)
        r.levels.push_back({"level-" + std::to_string(k), "", 0, microban_1, "solved", "souko", 33, 8, 0.1,
                            microban_1_lurd, ""});
    open(r);
    test::Browser& b = browser();
    EXPECT_EQ(b.eval("document.querySelectorAll('.level').length"), "5000");
    const int drawn = std::stoi(b.eval("document.querySelectorAll('canvas').length"));
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, 200);
    // Scrolled to the end, the last boards are drawn, and still few of all.
    b.eval("window.scrollTo(0, document.documentElement.scrollHeight)");
    ASSERT_TRUE(b.wait_for("document.querySelector('.level[data-name=\"level-5000\"] canvas')"));
    EXPECT_LT(std::stoi(b.eval("document.querySelectorAll('canvas').length")), 400);
    EXPECT_EQ(picture(b, "level-5000"), joined(microban_1));
    // A name picked out by the filter.
    ASSERT_TRUE(b.click("#f-name"));
    b.type("level-4321");
    EXPECT_EQ(b.eval("document.getElementById('shown').textContent"), "1 of 5000 levels shown");
}

namespace {

const std::string batch_bin = SOUKO_TOOLS_DIR "/souko-batch";

std::string fixture(const std::string& name) { return test::read_file(SOUKO_FIXTURES "/microban/" + name); }

}  // namespace

// The whole way: souko-batch solves a folder and writes the page; in the
// browser a solution of its plays to the end, every box on a goal.
TEST(ToolsReport, TheBatchWritesAReportWhoseSolutionsReplayToTheEnd) {
    REQUIRE_BROWSER();
    test::TempDir dir, scratch;
    std::filesystem::create_directory(dir.file("set"));
    for (const char* level : {"microban-1.dat", "microban-5.dat", "microban-44.dat"})
        dir.write(std::string("set/") + level, fixture(level));
    dir.write("set/stuck.dat", test::puzzle_text({"#####", "#.@$#", "#####"}));
    std::string big;
    for (const std::string& row : wide) big += row + "\n";
    dir.write("big.xsb", big);
    setenv("TMPDIR", scratch.path().c_str(), 1);
    const test::RunResult r = test::run_program(
        batch_bin, {batch_bin, "-j", "2", "--solutions", "set.sok", "--report", "set.html", "set", "big.xsb"},
        dir.path());
    unsetenv("TMPDIR");
    ASSERT_EQ(r.code, 1) << r.out << r.err;  // the stuck one has no solution

    test::Browser b;
    ASSERT_TRUE(b.ok()) << b.error();
    b.open("file://" + dir.file("set.html"));
    ASSERT_TRUE(b.wait_for("document.body.dataset.ready === '1'"));
    EXPECT_EQ(b.eval("[...document.querySelectorAll('table.summary tr')]"
                     ".map(r => [...r.cells].slice(0, -1).map(c => c.textContent).join('|')).join('\\n')"),
              "collection|levels|solved|no solution (proved)|by souko|by souko-solve\n"
              "set|4|3|1|3|0\nbig|1|1|0|0|1\nall|5|4|1|3|1");
    // The facts of each level; the large one's moves are those its replay plays.
    ASSERT_TRUE(b.wait_for("document.querySelector('.level[data-name=\"big-1\"] .status')"));
    EXPECT_EQ(
        b.eval("[...document.querySelectorAll('.level')].map(a => a.dataset.name + ': ' +"
               " a.querySelector('.facts').textContent.replace(/( \\u00b7)? [0-9.]+ s$/, '')).join('\\n')"),
        "microban-1: solved souko \u00b7 33 moves, 8 pushes\n"
        "microban-5: solved souko \u00b7 27 moves, 6 pushes\n"
        "microban-44: solved souko \u00b7 1 moves, 1 pushes\n"
        "stuck: no solution (proved)\n"
        "big-1: solved souko-solve \u00b7 " +
            b.eval("document.querySelector('.level[data-name=\"big-1\"] .status').textContent"
                   ".replace(/^move 0 of ([0-9]+), push 0 of 4$/, '$1 moves, 4 pushes')"));
    const std::string five = ".level[data-name=\"microban-5\"]";
    ASSERT_TRUE(b.wait_for("document.querySelector('" + five + " canvas')"));
    EXPECT_EQ(picture(b, "microban-5"),
              " #######\n #     #\n # .$. #\n## $@$ #\n#  .$. #\n#      #\n########");
    ASSERT_TRUE(b.click(five + " canvas"));
    b.key("End");
    EXPECT_EQ(status(b, "microban-5"), "move 27 of 27, push 6 of 6");
    const std::string end = picture(b, "microban-5");
    EXPECT_EQ(end.find_first_of("$."), std::string::npos) << end;
    EXPECT_EQ(std::count(end.begin(), end.end(), '*'), 4) << end;

    // The level the general engine solved, played by Space to its end.
    const std::string large = ".level[data-name=\"big-1\"]";
    ASSERT_TRUE(b.click(large + " canvas"));
    b.eval("document.querySelector('" + large + " select.speed').value = '256'");
    b.key(" ");
    ASSERT_TRUE(b.wait_for("/^move ([0-9]+) of \\1, push 4 of 4$/.test(document.querySelector('" + large +
                           " .status').textContent)"));
    const std::string done = picture(b, "big-1");
    EXPECT_EQ(done.find_first_of("$."), std::string::npos) << done;
    EXPECT_EQ(std::count(done.begin(), done.end(), '*'), 2) << done;
}
