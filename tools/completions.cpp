// Writes the shell completion scripts (bash, zsh, fish, PowerShell) of nomira,
// nomira-batch and nomira-summary into the current directory. They are made from each
// program's own option table at build time, so a new or renamed option
// reaches every shell without edits.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/command_line.hpp"
#include "nomira/command_line.hpp"
#include "summary/command_line.hpp"

namespace {

constexpr std::string_view kGeneratedNote =
    "Generated from the program's option table when it is built; do not edit.";

// An option whose values are listed.
struct Choices {
  const OptionSpec* option;
  std::span<const std::string_view> values;
};

// What the scripts of one program need to know.
struct Program {
  std::string_view name;      // the command, as typed
  std::string_view function;  // bash's completion function: no hyphens
  std::span<const OptionSpec> table;
  std::span<const Choices> choices;
  // The program reads a file named after its options: the shells complete
  // file names there.
  bool takesFile;
};

// The shells complete file names for the values of file options.
bool takesFileValue(const OptionSpec& option) {
  return option.kind == OptionKind::File;
}

template <typename Id>
const OptionSpec* row(std::span<const OptionSpec> table, Id id) {
  return &table[static_cast<size_t>(id)];
}

const Choices kNomiraChoices[] = {{row(kOptions, Option::Out), kOutFormats}};
const Choices kBatchChoices[] = {
    {row(kBatchOptions, BatchOption::Format), kBatchFormats},
    {row(kBatchOptions, BatchOption::Delimiter), kDelimiterNames},
};
const Choices kSummaryChoices[] = {
    {row(kSummaryOptions, SummaryOption::Format), kSummaryFormats},
    {row(kSummaryOptions, SummaryOption::Delimiter), kDelimiterNames},
};

const Program kNomira = {"nomira", "_nomira", kOptions, kNomiraChoices, false};
const Program kBatch = {"nomira-batch", "_nomira_batch", kBatchOptions, kBatchChoices, true};
const Program kSummary = {"nomira-summary", "_nomira_summary", kSummaryOptions, kSummaryChoices,
                          true};

// The options in usage order (by name), as users see them in -help.
std::vector<const OptionSpec*> sortedOptions(const Program& program) {
  std::vector<const OptionSpec*> sorted;
  for (const OptionSpec& option : program.table) sorted.push_back(&option);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const OptionSpec* a, const OptionSpec* b) { return a->name < b->name; });
  return sorted;
}

// Joins pieces by appending; building the same with operator+ on temporaries
// trips a false -Wrestrict alarm in GCC 12 at -O3.
std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

std::span<const std::string_view> valueChoices(const Program& program, const OptionSpec& option) {
  for (const Choices& choices : program.choices) {
    if (choices.option == &option) return choices.values;
  }
  return {};
}

std::string joined(std::span<const std::string_view> words, std::string_view prefix = "") {
  std::string text;
  for (std::string_view word : words) {
    if (!text.empty()) text += ' ';
    text += prefix;
    text += word;
  }
  return text;
}

// A character that would end or change a command where the shell reads a
// word (the ";" of -delimiter) is escaped.
std::string escaped(std::string_view word) {
  std::string text;
  for (char c : word) {
    if (std::string_view(";&|<>()$`\\\"'*?[]{}~# ").find(c) != std::string_view::npos) {
      text += '\\';
    }
    text += c;
  }
  return text;
}

// Values as a list of words that zsh and fish evaluate, so that each gives
// the value itself.
std::string escapedWords(std::span<const std::string_view> words) {
  std::string text;
  for (std::string_view word : words) {
    if (!text.empty()) text += ' ';
    text += escaped(word);
  }
  return text;
}

// Values for bash's compgen -W, which expands each word once: each then
// gives the word quoted as bash inserts it on the command line, so that the
// command reads the value itself.
std::string compgenWords(std::span<const std::string_view> words) {
  std::string text;
  for (std::string_view word : words) {
    if (!text.empty()) text += ' ';
    text += escaped(escaped(word));
  }
  return text;
}

// Option names with their hyphen, for one kind of option or all of them.
std::string optionWords(const std::vector<const OptionSpec*>& options, bool valuedOnly) {
  std::string text;
  for (const OptionSpec* option : options) {
    if (valuedOnly && !takesValue(*option)) continue;
    if (!text.empty()) text += ' ';
    text += '-';
    text += option->name;
  }
  return text;
}

// Quoting for each shell's single-quoted strings.
std::string quotedPosix(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  out += '\'';
  return out;
}

std::string quotedFish(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

std::string quotedPowerShell(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  out += '\'';
  return out;
}

// _arguments reads brackets and colons in a description as syntax.
std::string zshDescription(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string bashScript(const Program& program, const std::vector<const OptionSpec*>& options) {
  std::string script = cat({"# bash completion for ", program.name, ". ", kGeneratedNote, "\n"});
  script += cat({program.function, R"(() {
  local options=)"});
  script += quotedPosix(optionWords(options, false));
  script += "\n  local valued=";
  script += quotedPosix(cat({" ", optionWords(options, true), " "}));
  script += R"(
  local cur prev words cword
  if declare -F _get_comp_words_by_ref >/dev/null; then
    _get_comp_words_by_ref -n = cur prev words cword
  else
    words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    cur=${words[cword]} prev=${words[cword-1]}
  fi
  COMPREPLY=()
  # Walk the words before the cursor as the program does: a text option takes
  # the next word as its value, and "--" or a word that is no option ends the
  # options, so nothing after it is worth completing.
  local i=1 word name
  while ((i < cword)); do
    word=${words[i]}
    [[ $word == -- || $word != -?* ]] && return
    name=${word#-} name=-${name#-}
    if [[ $word == *=* || ${words[i+1]} == = ]]; then
      [[ ${words[i+1]} == = ]] && ((i += 2))
    elif [[ $valued == *" ${name} "* ]]; then
      ((i++))
    fi
    ((i++))
  done
  if ((i > cword)); then
    # The cursor is on a text option's value.
    prev=${words[cword-1]}
    [[ $prev == = ]] && prev=${words[cword-2]}
    [[ $cur == = ]] && cur=
    case -${prev#-} in
)";
  for (const OptionSpec* option : options) {
    std::span<const std::string_view> choices = valueChoices(program, *option);
    if (choices.empty()) continue;
    script += cat({"      -", option->name, "|--", option->name, ") COMPREPLY=($(compgen -W ",
                   quotedPosix(compgenWords(choices)), " -- \"$cur\")) ;;\n"});
  }
  script += R"(    esac
    return
  fi
  case $cur in
)";
  for (const OptionSpec* option : options) {
    std::span<const std::string_view> choices = valueChoices(program, *option);
    if (choices.empty()) continue;
    const std::string name(option->name);
    script += cat({"    -", name, "=*|--", name, "=*) COMPREPLY=($(compgen -P \"${cur%%=*}=\" -W ",
                   quotedPosix(compgenWords(choices)), " -- \"${cur#*=}\")) ;;\n"});
  }
  script += R"(    -*) COMPREPLY=($(compgen -W "$options" -- "$cur")) ;;
  esac
}
)";
  // -o default: where the function offers nothing, bash offers file names.
  script += cat({"complete ", program.takesFile ? "-o default " : "", "-F ", program.function, " ",
                 program.name, " ", program.name, ".exe\n"});
  return script;
}

std::string zshScript(const Program& program, const std::vector<const OptionSpec*>& options) {
  std::string script =
      cat({"#compdef ", program.name, " ", program.name, ".exe\n# zsh completion for ",
           program.name, ". ", kGeneratedNote, "\n"});
  // -S: nothing after "--"; -A: no options after the first other word.
  script += "_arguments -S -A '-*' \\\n";
  for (const OptionSpec* option : options) {
    std::string argument = cat({"*-", option->name, "[", zshDescription(option->help), "]"});
    if (takesValue(*option)) {
      std::span<const std::string_view> choices = valueChoices(program, *option);
      argument += cat({":", option->name, ":"});
      argument += !choices.empty()          ? cat({"(", escapedWords(choices), ")"})
                  : takesFileValue(*option) ? std::string("_files")
                                            : std::string(" ");
    }
    script += cat({"  ", quotedPosix(argument), " \\\n"});
  }
  script += program.takesFile ? "  '*:file:_files'\n" : "  '*:: :'\n";
  return script;
}

std::string fishScript(const Program& program, const std::vector<const OptionSpec*>& options) {
  std::string script = cat({"# fish completion for ", program.name, ". ", kGeneratedNote, "\n"});
  // -f: no file names, but where an option asks for them (-r).
  if (!program.takesFile) script += cat({"complete -c ", program.name, " -f\n"});
  for (const OptionSpec* option : options) {
    script += cat({"complete -c ", program.name, " -o ", option->name});
    if (takesValue(*option)) {
      std::span<const std::string_view> choices = valueChoices(program, *option);
      script += takesFileValue(*option) ? " -r" : " -x";
      if (!choices.empty()) script += cat({" -a ", quotedFish(escapedWords(choices))});
    }
    script += cat({" -d ", quotedFish(option->help), "\n"});
  }
  return script;
}

std::string powerShellScript(const Program& program,
                             const std::vector<const OptionSpec*>& options) {
  std::string script =
      cat({"# PowerShell completion for ", program.name, ". ", kGeneratedNote, "\n"});
  script += cat({"# Load it in your profile:  . <this directory>\\", program.name, ".ps1\n"});
  script += cat({"Register-ArgumentCompleter -Native -CommandName ", program.name, ", ",
                 program.name, ".exe -ScriptBlock {\n"});
  script += "    param($wordToComplete, $commandAst, $cursorPosition)\n";
  script += "    $options = @(\n";
  for (const OptionSpec* option : options) {
    script += cat({"        [pscustomobject]@{ Name = ", quotedPowerShell(cat({"-", option->name})),
                   "; Help = ", quotedPowerShell(option->help),
                   "; Valued = ", takesValue(*option) ? "$true" : "$false", "; Choices = @("});
    std::span<const std::string_view> choices = valueChoices(program, *option);
    for (size_t i = 0; i < choices.size(); ++i) {
      if (i) script += ", ";
      script += quotedPowerShell(choices[i]);
    }
    script += ") }\n";
  }
  script += R"(    )
    # The words before the one being completed, without the command itself.
    # A word that ends at the cursor is the one being completed.
    $before = @($commandAst.CommandElements | Select-Object -Skip 1 |
        Where-Object { $_.Extent.EndOffset -lt $cursorPosition } |
        ForEach-Object { $_.Extent.Text })
    # As the program reads them: a text option takes the next word, and "--"
    # or a word that is no option ends the options.
    $expectValueOf = $null
    foreach ($word in $before) {
        if ($expectValueOf) { $expectValueOf = $null; continue }
        if ($word -eq '--' -or $word -notlike '-?*') { return }
        $name = '-' + $word.TrimStart('-')
        $option = $options | Where-Object { $_.Name -ceq $name } | Select-Object -First 1
        if ($option -and $option.Valued) { $expectValueOf = $option }
    }
    if ($expectValueOf) {
        $expectValueOf.Choices | Where-Object { $_ -like "$wordToComplete*" } | ForEach-Object {
            [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)
        }
        return
    }
    if ($wordToComplete -notlike '-*') { return }
    $options | Where-Object { $_.Name -clike "$wordToComplete*" } | ForEach-Object {
        [System.Management.Automation.CompletionResult]::new($_.Name, $_.Name, 'ParameterName', $_.Help)
    }
}
)";
  return script;
}

bool writeFile(const char* name, const std::string& text) {
  // Binary: line feeds only, on every platform.
  std::ofstream file(name, std::ios::binary);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  return !file.fail();
}

}  // namespace

int main() {
  for (const Program* program : {&kNomira, &kBatch, &kSummary}) {
    const std::vector<const OptionSpec*> options = sortedOptions(*program);
    const std::string name(program->name);
    const struct {
      std::string file;
      std::string text;
    } scripts[] = {
        {name + ".bash", bashScript(*program, options)},
        {"_" + name, zshScript(*program, options)},
        {name + ".fish", fishScript(*program, options)},
        {name + ".ps1", powerShellScript(*program, options)},
    };
    for (const auto& script : scripts) {
      if (!writeFile(script.file.c_str(), script.text)) {
        std::fprintf(stderr, "cannot write %s\n", script.file.c_str());
        return 1;
      }
    }
  }
  return 0;
}
