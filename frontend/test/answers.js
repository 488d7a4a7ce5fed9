// Answers a model gives, for the card's tests and its typing benchmark.

// A long Markdown answer of at least `length` characters: headings, paragraphs
// with bold, code and links, bullet and numbered lists, fenced code, a table
// and a quote. Its first 300 characters hold no sentence end, so the card types
// all of it.
export function longAnswer(length) {
  const parts = [
    '## What the marked region shows\n\n',
    '- The editor holds `main.cpp` with the **build** output below it\n',
    '- A terminal on the right runs `cmake --build build -j4`\n',
    '- The [CMake guide](https://cmake.org/cmake/help/latest/guide/tutorial/index.html) is open\n\n',
  ];
  for (let section = 1; parts.join('').length < length; section += 1) {
    parts.push(
      `### Part ${section}: the warning in \`parser_${section}.cpp\`\n\n`,
      `The compiler reports an unused variable in **line ${section * 7}**. It is set once and never read, ` +
        `so the [GCC manual](https://gcc.gnu.org/onlinedocs/gcc/Warning-Options.html) suggests removing it. ` +
        'Nothing else in the function depends on it.\n\n',
      `1. Open \`parser_${section}.cpp\`\n2. Remove the variable \`count_${section}\`\n`,
      '3. Build again and check that the warning is gone\n\n',
      '```cpp\n',
      `int parse_${section}(const std::vector<Token>& tokens) {\n`,
      '  int total = 0;\n  for (const auto& token : tokens) {\n    total += token.weight();\n  }\n',
      '  return total;\n}\n```\n\n',
      `| flag | meaning |\n|---|---|\n| \`-Wall\` | the usual warnings |\n| \`-Wextra\` | ${section} more |\n\n`,
      '> A warning left alone today is an error tomorrow.\n\n',
      `- Keep **-Werror** on in CI\n  - it stops the build at the first warning\n- Fix part ${section} first\n\n`,
    );
  }
  return parts.join('');
}

// Short answers whose Markdown turns on what comes next: each is typed one
// character at a time in a test.
export const TRICKY_ANSWERS = [
  '1. first\n\n2. second\n\n10. tenth\n\nafter the list',
  '- a\n\n- b\n  continued\n\n  more of b\n\nc\n- d\n* e',
  'Title\n===\n\nSub\n---\n\ntext\n---\n',
  '```js\nconst a = 1;\n\n\nconst b = 2;\n```\n\n    indented code\n\nend',
  '| a | b |\n|---|:-:|\n| 1 | 2 |\nmore row\n\nafter',
  '> quoted\nlazy line\n\n> second quote\n\n>> nested',
  'a line\r\nsecond\r\n\r\n- crlf item\r\n\tTabbed',
  'See [the docs][docs] and [more].\n\n[docs]: https://example.com/docs\n[more]: https://example.com',
  '<b>bold\n\nstill bold?</b>\n\n<div>\n\ntext</div>',
  '**bold *and* emph** `code` ~~gone~~ https://example.com/auto\n\n- [ ] task\n- [x] done',
];

const MiB = 1024 * 1024;

function wideTable(columns, rows) {
  const row = (cell) => `| ${Array.from({ length: columns }, (_, i) => cell(i)).join(' | ')} |\n`;
  let table = row((i) => `c${i}`) + row(() => '---');
  for (let r = 0; r < rows; r += 1) table += row((i) => `${r}.${i}`);
  return table;
}

function backslashPaths(length) {
  const lines = [];
  for (let i = 0, size = 0; size < length; i += 1) {
    const line = `The file C:\\Users\\builder\\AppData\\Local\\Temp\\build_${i}\\obj\\main_${i}.obj is stale\n`;
    lines.push(line);
    size += line.length;
  }
  return lines.join('');
}

// Answer forms that cost a renderer far more than their size suggests, each
// under the 1 MiB bound and each ending in the word END, which is on view
// however the answer is shown.
export const COSTLY_ANSWERS = [
  ['a list 10,000 deep', () => `${'- '.repeat(10000)}item\n\ntext after the list END`],
  ['a quote 10,000 deep', () => `${'> '.repeat(10000)}quoted\n\ntext after the quote END`],
  ['one 1 MiB line without spaces', () => `${'abcdefghij'.repeat(MiB / 10 - 1)}abcdefgEND`],
  ['50,000 links', () => `${Array.from({ length: 50000 }, (_, i) => `https://e.io/${i}`).join(' ')} END`],
  ['a 2,000-column table', () => `${wideTable(2000, 3)}\nEND`],
  ['an unclosed code fence', () => `\`\`\`cpp\n${'int x = compute(a, b); // step\n'.repeat(30000)}END`],
  ['100,000 emphasis markers', () => `${'*a'.repeat(50000)}${'_b'.repeat(50000)} END`],
  ['1 MiB of ordinary Markdown', () => `${longAnswer(MiB).slice(0, MiB - 8)}\n\nEND`],
  ['150 KB of backslash paths', () => `${backslashPaths(150 * 1024)}END`],
];
