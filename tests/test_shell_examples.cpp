// The shell examples of the documents run as a reader would paste them: each code block of a
// document's section, in order, in one directory, by dash and by bash under `set -e`. A block
// whose first line starts with "$ " is a transcript: each "$ " line is a command, and the lines
// up to the next one are the exact standard output it must print. Any other block is a script.
// Every block must exit 0 and print nothing on standard error. The examples' /etc/ is a
// directory of the test's own.
//
// The documents are found under VEXLO_SOURCE_ROOT and the tool in VEXLO_PARAM; the examples reach
// it on PATH, through a script that starts it as the tool's tests (tests/tool/) start it (MESON_EXE_WRAPPER,
// VEXLO_PARAM_WRAPPER).

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/shell_run.h"
#include "support/table.h"
#include "support/temp_dir.h"

namespace {

using table::operator<<;

struct ExampleRow {
  const char *name;
  const char *document;  // relative to the source root
  const char *section;   // the heading's text, without its '#' marks
  const char *shell;
};

// A scdoc page takes its literal blocks in ``` fences and escapes a backslash in them with a
// backslash; a Markdown document marks its shell blocks ```sh and escapes nothing.
struct DocumentFormat {
  const char *fence;
  bool backslash_escapes;
};

DocumentFormat format_of(const std::string &document) {
  if (g_str_has_suffix(document.c_str(), ".scd"))
    return DocumentFormat{"```", true};
  return DocumentFormat{"```sh", false};
}

const ExampleRow kExampleRows[] = {
    {"manual_in_dash", "doc/vexlo-param.1.scd", "EXAMPLES", "dash"},
    {"manual_in_bash", "doc/vexlo-param.1.scd", "EXAMPLES", "bash"},
};

struct Block {
  int line;  // of the opening fence, from 1
  std::vector<std::string> lines;
};

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size())
    lines.push_back(text.substr(start));
  return lines;
}

// As scdoc reads a literal block: a backslash escapes the character after it, and one that ends
// the line is dropped, so a shell line continuation must be written as two.
std::string unescape(const std::string &line) {
  std::string plain;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && ++i == line.size())
      break;
    plain += line[i];
  }
  return plain;
}

// The code blocks of @section: from its heading to the next heading of the same or a higher level.
// Lines starting with '#' inside a code block are not headings.
std::vector<Block> extract_blocks(const std::string &text, const std::string &section,
                                  const DocumentFormat &format) {
  std::vector<Block> blocks;
  size_t section_level = 0;  // 0: outside the section
  bool in_code = false;
  bool taken = false;
  const std::vector<std::string> lines = split_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    if (in_code) {
      if (line == "```")
        in_code = false;
      else if (taken)
        blocks.back().lines.push_back(format.backslash_escapes ? unescape(line) : line);
      continue;
    }
    if (line.compare(0, 3, "```") == 0) {
      in_code = true;
      taken = section_level > 0 && line == format.fence;
      if (taken)
        blocks.push_back(Block{static_cast<int>(i + 1), {}});
      continue;
    }
    const size_t level = line.find_first_not_of('#');
    if (level == 0 || level == std::string::npos || line[level] != ' ')
      continue;
    if (section_level > 0 && level <= section_level)
      section_level = 0;
    if (line.substr(level + 1) == section)
      section_level = level;
  }
  return blocks;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string read_text(const std::string &path) {
  gchar *contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, NULL)) {
    ADD_FAILURE() << "cannot read " << path;
    return "";
  }
  std::string text(contents, length);
  g_free(contents);
  return text;
}

void append_quoted(std::string *command_line, const char *word) {
  gchar *quoted = g_shell_quote(word);
  *command_line += std::string(command_line->empty() ? "" : " ") + quoted;
  g_free(quoted);
}

// A `vexlo-param` on PATH that starts the built tool, through the wrappers the test runs under.
void write_tool_script(const std::string &path) {
  std::string command_line;
  for (const char *variable : {"VEXLO_PARAM_WRAPPER", "MESON_EXE_WRAPPER"}) {
    const char *wrapper = g_getenv(variable);
    if (wrapper != nullptr && *wrapper != '\0')
      command_line += std::string(command_line.empty() ? "" : " ") + wrapper;
  }
  const char *tool = g_getenv("VEXLO_PARAM");
  append_quoted(&command_line, tool ? tool : "VEXLO_PARAM is not set");
  write_bytes(path, "#!/bin/sh\nexec " + command_line + " \"$@\"\n");
  EXPECT_EQ(g_chmod(path.c_str(), 0755), 0);
}

ShellRun run_script(const std::string &shell, const std::string &script, const std::string &dir,
                    const std::string &bin) {
  return run_in_shell({shell, script}, dir, bin);
}

bool is_transcript(const Block &block) {
  return !block.lines.empty() && block.lines[0].compare(0, 2, "$ ") == 0;
}

// A transcript as a script: each command's standard output goes to a file of its own, numbered
// from 1. A newline ends the command before the redirection, so that a comment after it stays one.
std::string transcript_script(const Block &block, std::vector<std::string> *ret_expected) {
  std::string script = "set -e\n";
  for (const std::string &line : block.lines) {
    if (line.compare(0, 2, "$ ") == 0) {
      ret_expected->push_back("");
      script += "{ " + line.substr(2) + "\n} >out." + std::to_string(ret_expected->size()) + "\n";
    } else if (!ret_expected->empty()) {
      ret_expected->back() += line + "\n";
    }
  }
  return script;
}

class ShellExampleTest : public TempDirTest, public ::testing::WithParamInterface<ExampleRow> {};

TEST_P(ShellExampleTest, RunsUnderSetE) {
  const ExampleRow &row = GetParam();
  const char *root = g_getenv("VEXLO_SOURCE_ROOT");
  ASSERT_NE(root, nullptr) << "VEXLO_SOURCE_ROOT is not set";
  const std::vector<Block> blocks = extract_blocks(
      read_text(std::string(root) + "/" + row.document), row.section, format_of(row.document));
  ASSERT_FALSE(blocks.empty()) << row.document << " has no examples under " << row.section;

  const std::string work = path("work");
  const std::string bin = path("bin");
  ASSERT_EQ(g_mkdir_with_parents((work + "/etc").c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir(bin.c_str(), 0700), 0);
  write_tool_script(bin + "/vexlo-param");
  const std::string etc = work + "/etc/";

  for (const Block &block : blocks) {
    std::vector<std::string> expected;
    std::string script;
    if (is_transcript(block)) {
      script = transcript_script(block, &expected);
    } else {
      script = "set -e\n";
      for (const std::string &line : block.lines)
        script += line + "\n";
    }
    const std::string script_path = path("example.sh");
    write_bytes(script_path, replace_all(script, "/etc/", etc));

    const ShellRun run = run_script(row.shell, script_path, work, bin);

    const std::string where = std::string(row.document) + ", the block at line " +
                              std::to_string(block.line) + ", in " + row.shell;
    EXPECT_EQ(run.status, 0) << where << "\n" << run.out << run.err;
    EXPECT_EQ(run.err, "") << where;
    for (size_t i = 0; i < expected.size(); ++i) {
      const std::string out_path = work + "/out." + std::to_string(i + 1);
      EXPECT_EQ(path_exists(out_path) ? read_bytes(out_path) : "(not run)",
                replace_all(expected[i], "/etc/", etc))
          << where << ", command " << i + 1;
      g_remove(out_path.c_str());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, ShellExampleTest, ::testing::ValuesIn(kExampleRows),
                         table::RowName());

}  // namespace
