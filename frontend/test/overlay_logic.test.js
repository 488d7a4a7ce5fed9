import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { plainParts, PART_LENGTH } from '../src/plain_text.js';
import { NESTING_LIMIT, TABLE_COLUMN_LIMIT, markdown, renderBlocks } from '../src/overlay/blocks.js';
import { TRICKY_ANSWERS, longAnswer } from './answers.js';
import { cardPosition, cropFromStroke, cropParams, screenPointOf } from '../src/overlay/geometry.js';
import { analyzeRequest, chooseWindow, contextLine, historyEntry, noticeFor } from '../src/overlay/records.js';
import {
  CATCH_UP_AFTER,
  TYPING_LIMIT,
  STEP_LIMIT,
  TokenQueue,
  findSummary,
  splitTokens,
  stepUnits,
} from '../src/overlay/text.js';

const SCREEN = { width: 1920, height: 1080 };

// A press, three moves and a release through the given corners.
const stroke = (...points) => points.map(([x, y]) => ({ x, y }));
const spot = (x, y) => stroke([x, y], [x, y], [x, y], [x, y], [x, y]);

describe('splitTokens', () => {
  test('each white-space character is a token, each run of others one token', () => {
    const cases = [
      ['Hi  there\n', ['Hi', ' ', ' ', 'there', '\n']],
      ['', []],
      ['word', ['word']],
      ['a\tb\r\nc', ['a', '\t', 'b', '\r', '\n', 'c']],
      // no-break space, ideographic space, line separator, byte-order mark
      ['a\u00a0b\u3000c\u2028d\ufeffe', ['a', '\u00a0', 'b', '\u3000', 'c', '\u2028', 'd', '\ufeff', 'e']],
      // not white space in the script engine: zero-width space
      ['a\u200bb', ['a\u200bb']],
    ];
    for (const [text, tokens] of cases) assert.deepEqual(splitTokens(text), tokens, JSON.stringify(text));
  });
});

describe('TokenQueue', () => {
  const queueOf = (...pieces) => {
    const queue = new TokenQueue();
    for (const piece of pieces) queue.push(piece);
    return queue;
  };
  const drain = (queue, take) => {
    const out = [];
    for (let guard = 0; queue.length > 0 && guard < 1e6; guard += 1) out.push(take(queue));
    return out;
  };

  test('gives the tokens of splitTokens, piece by piece, and never one across two pieces', () => {
    const cases = [
      ['Hi  there\n', 'more words'],
      ['Hel', 'lo world', ''],
      ['a\tb\r\nc', '\u00a0x\u3000y\u2028z\ufeff', 'a\u200bb'],
      ['😀😀 ok', '😀'],
      ['', '   '],
    ];
    for (const pieces of cases) {
      const queue = queueOf(...pieces);
      assert.equal(queue.length, pieces.join('').length);
      assert.deepEqual(drain(queue, (q) => q.nextToken()), pieces.flatMap(splitTokens), JSON.stringify(pieces));
      assert.equal(queue.nextToken(), '');
    }
  });

  test('takes whole tokens of about the units asked, across pieces, all of the text in order', () => {
    const pieces = ['alpha beta gamma', ' delta', 'epsilon zeta ', 'eta'];
    const cases = [
      // [units, steps]
      [1, ['alpha', ' ', 'beta', ' ', 'gamma', ' ', 'delta', 'epsilon', ' ', 'zeta', ' ', 'eta']],
      [3, ['alpha', ' beta', ' gamma', ' delta', 'epsilon', ' zeta', ' eta']],
      [8, ['alpha beta', ' gamma delta', 'epsilon ', 'zeta eta']],
      [100, ['alpha beta gamma deltaepsilon zeta eta']],
    ];
    for (const [units, steps] of cases) {
      assert.deepEqual(drain(queueOf(...pieces), (q) => q.take(units)), steps, `units ${units}`);
    }
  });

  test('types a run longer than a step in parts, never parting a surrogate pair', () => {
    const long = 'a'.repeat(STEP_LIMIT - 1) + '😀'.repeat(3) + 'b'.repeat(2 * STEP_LIMIT);
    const cases = [
      ['nextToken', (q) => q.nextToken(), STEP_LIMIT],
      ['take(1)', (q) => q.take(1), STEP_LIMIT + 1],
      ['take(STEP_LIMIT)', (q) => q.take(STEP_LIMIT), 2 * STEP_LIMIT],
    ];
    for (const [name, take, longest] of cases) {
      const parts = drain(queueOf(long, ' end'), take);
      assert.ok(parts.join('') === `${long} end`, name);
      assert.ok(parts.length > 2, name);
      for (const part of parts) {
        assert.ok(part.length <= longest && part.isWellFormed(), `${name}: ${part.length} units`);
      }
    }
    assert.equal(queueOf(long).nextToken(), 'a'.repeat(STEP_LIMIT - 1));
  });

  test('takes in no more of an answer than the card types, whatever keeps coming', () => {
    const queue = new TokenQueue();
    const piece = 'word '.repeat(64 * 1024 / 5);
    for (let i = 0; i < 40; i += 1) queue.push(piece);
    assert.equal(queue.length, TYPING_LIMIT);
    // what was typed counts too: the bound is on the whole answer
    queue.take(10000);
    queue.push(piece);
    assert.equal(queue.length, TYPING_LIMIT - 10000);
    // a surrogate pair at the bound is left out whole
    const edge = queueOf('a'.repeat(TYPING_LIMIT - 1), '😀');
    assert.equal(edge.length, TYPING_LIMIT - 1);
    edge.clear();
    assert.equal(edge.length, 0);
    assert.equal(edge.nextToken(), '');
  });

  test('a tick types a token until far more waits, then about a fortieth of it, at most a step', () => {
    const cases = [
      [0, 1],
      [CATCH_UP_AFTER, 1],
      [CATCH_UP_AFTER + 1, 51],
      [10000, 250],
      [TYPING_LIMIT, STEP_LIMIT],
    ];
    for (const [queued, units] of cases) assert.equal(stepUnits(queued), units, `${queued} queued`);
  });
});

describe('findSummary', () => {
  test('cuts at the first sentence end within the first 300 characters', () => {
    const a = (n) => 'a'.repeat(n);
    const cases = [
      ['Hello world.', 'Hello world.'],
      ['Hello world. More', 'Hello world.'],
      ['Hello world', null],
      ['1. First item', '1.'],
      ['  Wow! yes', 'Wow!'],
      ['Why?\nBecause.', 'Why?'],
      ['3.14 is pi', null],
      // a closing quotation mark or bracket after the mark: no end there
      ['He said "Stop." then left. Next', 'He said "Stop." then left.'],
      ['(see above.) ok', null],
      ['中文句子。另一个。', null],
      [`${a(299)}. tail`, `${a(299)}.`],
      [`${a(300)}. tail`, null],
      // the last character looked at counts as standing at the end
      [`${a(299)}.x tail`, `${a(299)}.`],
    ];
    for (const [typed, summary] of cases) assert.equal(findSummary(typed), summary, typed.slice(0, 40));
  });

  test('counts UTF-16 units, so a character outside the BMP takes two', () => {
    const typed = `${'😀'.repeat(149)}a. b`; // 298 units of emoji, then 'a' at 298 and '.' at 299
    assert.equal(findSummary(typed), `${'😀'.repeat(149)}a.`);
    assert.equal(findSummary(`😀${typed}`), null);
  });
});

describe('cropFromStroke', () => {
  test('the release test discards short and thin strokes', () => {
    const cases = [
      ['a click', 'circle', stroke([50, 50], [50, 50])],
      ['four points', 'circle', stroke([0, 0], [100, 0], [100, 100], [0, 100])],
      ['5 px wide in circle mode', 'circle', stroke([10, 10], [15, 10], [15, 60], [10, 60], [10, 10])],
      ['a horizontal line', 'circle', stroke([10, 10], [50, 10], [90, 10], [130, 10], [170, 10])],
      ['a vertical line', 'circle', stroke([10, 10], [10, 50], [10, 90], [10, 130], [10, 170])],
    ];
    for (const [name, mode, points] of cases) assert.equal(cropFromStroke(points, mode, SCREEN), null, name);
  });

  test('a circle crop is the bare box of the points', () => {
    assert.deepEqual(
      cropFromStroke(stroke([100, 100], [300, 100], [300, 200], [100, 200], [100, 100]), 'circle', SCREEN),
      { x: 100, y: 100, width: 200, height: 100 },
    );
    assert.deepEqual(cropFromStroke(stroke([10, 10], [16, 10], [16, 16], [10, 16], [10, 10]), 'circle', SCREEN), {
      x: 10,
      y: 10,
      width: 6,
      height: 6,
    });
  });

  test('a highlight crop grows by half the marker and is cut to the window', () => {
    const cases = [
      [spot(0, 0), { x: 0, y: 0, width: 12, height: 12 }],
      [spot(100, 100), { x: 88, y: 88, width: 24, height: 24 }],
      [spot(1915, 1075), { x: 1903, y: 1063, width: 17, height: 17 }],
      [stroke([100, 100], [200, 100], [300, 100], [400, 100], [500, 100]), { x: 88, y: 88, width: 424, height: 24 }],
    ];
    for (const [points, crop] of cases) assert.deepEqual(cropFromStroke(points, 'highlight', SCREEN), crop);
  });
});

test('the card goes right of the crop, else left of it, inside a 16 px margin', () => {
  const cases = [
    [{ x: 100, y: 100, width: 200, height: 100 }, { left: 316, top: 100 }],
    [{ x: 1500, y: 100, width: 200, height: 100 }, { left: 1144, top: 100 }],
    [{ x: 100, y: 1000, width: 200, height: 50 }, { left: 316, top: 864 }],
    [{ x: 0, y: 300, width: 1920, height: 100 }, { left: 16, top: 300 }],
    [{ x: 100, y: 4, width: 200, height: 100 }, { left: 316, top: 16 }],
    // the last place that still fits on the right: 1564 + 340 = 1920 - 16
    [{ x: 1448, y: 100, width: 100, height: 100 }, { left: 1564, top: 100 }],
    [{ x: 1449, y: 100, width: 100, height: 100 }, { left: 1093, top: 100 }],
  ];
  for (const [crop, place] of cases) assert.deepEqual(cardPosition(crop, SCREEN), place, JSON.stringify(crop));
});

test('the crop travels with the viewport size; the window is looked up under its centre', () => {
  const crop = { x: 10.5, y: 20, width: 101, height: 50 };
  assert.deepEqual(cropParams(crop, SCREEN), {
    x: 10.5,
    y: 20,
    width: 101,
    height: 50,
    screen_width: 1920,
    screen_height: 1080,
  });
  assert.deepEqual(screenPointOf(crop, { x: 1920, y: -200 }), { x: 1920 + 61, y: -200 + 45 });
});

describe('records', () => {
  const code = { app_name: 'Code', title: 'main.cpp' };
  const cached = { app_name: 'Firefox', title: 'Docs' };

  test('the window under the crop wins unless it is unnamed', () => {
    assert.equal(chooseWindow(code, cached), code);
    for (const answer of [null, { app_name: '', title: 't' }, { app_name: 'Unknown', title: 't' }]) {
      assert.equal(chooseWindow(answer, cached), cached);
      assert.equal(chooseWindow(answer, null), null);
    }
  });

  test('the request names an unknown window "Unknown" and an empty language null', () => {
    const capture = { base64_image: 'iVBOR', width: 1, height: 1 };
    assert.equal(
      JSON.stringify(analyzeRequest(capture, null, '')),
      '{"base64_image":"iVBOR","app_name":"Unknown","window_title":"Unknown","user_question":null,"language":null}',
    );
    assert.deepEqual(analyzeRequest(capture, code, 'French'), {
      base64_image: 'iVBOR',
      app_name: 'Code',
      window_title: 'main.cpp',
      user_question: null,
      language: 'French',
    });
    assert.equal(contextLine(code), 'Code — main.cpp');
    assert.equal(contextLine(null), '');
  });

  test('a history entry takes its id and timestamp from one moment', () => {
    const moment = Date.UTC(2025, 2, 1, 9, 5, 7, 42);
    const request = analyzeRequest({ base64_image: 'PNG' }, code, '');
    assert.equal(
      JSON.stringify(historyEntry(moment, request, '**Answer**')),
      '{"id":"1740819907042","timestamp":"2025-03-01T09:05:07.042Z","app_name":"Code",' +
        '"window_title":"main.cpp","result_text":"**Answer**","screenshot_base64":"PNG"}',
    );
  });

  test('failure texts become their notices, tested in order', () => {
    const privacy = 'Quorvane does not analyze password managers or sensitive apps.';
    const cases = [
      ['PRIVACY_BLOCKED', '🔒 Privacy Protected Area', '#a78bfa', privacy],
      ['NOT_SIGNED_IN PRIVACY_BLOCKED', '🔒 Privacy Protected Area', '#a78bfa', privacy],
      ['NOT_SIGNED_IN', '⚠ Signed out.', '#f87171', 'Open Quorvane and sign in again.'],
      [
        'No API key configured. Add at least one key in Quorvane settings.',
        '⚠ No API key configured.',
        '#f87171',
        'Open Quorvane and save your Anthropic API key first.',
      ],
      [
        'API error (401 Unauthorized): <b>bad key</b>',
        'Error: API error (401 Unauthorized): <b>bad key</b>',
        '#f87171',
        null,
      ],
      ['no api key', 'Error: no api key', '#f87171', null],
    ];
    for (const [text, title, color, detail] of cases) assert.deepEqual(noticeFor(text), { title, color, detail }, text);
  });
});

describe('renderBlocks', () => {
  test('joined, the blocks are what marked renders at once', () => {
    for (const answer of [...TRICKY_ANSWERS, longAnswer(200_000), 'para\n\n- a\n- b\n\n'.repeat(5000)]) {
      const blocks = renderBlocks(answer);
      assert.ok(blocks.every((block) => block.html !== null), answer.slice(0, 20));
      assert.equal(blocks.map((block) => block.html).join(''), markdown.parse(answer), answer.slice(0, 20));
      // the lexer reads every line end as a line feed
      assert.equal(blocks.map((block) => block.text).join(''), answer.replace(/\r\n?/g, '\n'), answer.slice(0, 20));
    }
    assert.ok(renderBlocks(longAnswer(200_000)).length > 4);
  });

  test('a block costly to lay out comes as its source text, the blocks around it rendered', () => {
    const row = (columns) => `|${' x |'.repeat(columns)}\n`;
    const table = (columns, rows) => `${row(columns)}|${'---|'.repeat(columns)}\n${row(columns).repeat(rows)}`;
    const nested = (depth) => `${'> '.repeat(depth)}deep\n`;
    const cases = [
      [table(TABLE_COLUMN_LIMIT, 2), false],
      [table(TABLE_COLUMN_LIMIT + 1, 2), true],
      [table(10, 900), true],
      [nested(NESTING_LIMIT), false],
      [nested(NESTING_LIMIT + 1), true],
      [`${'- '.repeat(NESTING_LIMIT + 1)}deep\n`, true],
      [`${'word '.repeat(14_000)}\n`, true],
    ];
    for (const [block, costly] of cases) {
      const blocks = renderBlocks(`# Before\n\n${block}\nafter`);
      assert.equal(blocks.length, costly ? 3 : 1, block.slice(0, 30));
      if (costly) assert.ok(blocks[1].html === null && blocks[1].text.trimEnd() === block.trimEnd(), block.slice(0, 30));
      assert.match(blocks[0].html, /<h1>Before<\/h1>/);
      assert.match(blocks.at(-1).html, /after/);
    }
  });
});

describe('plainParts', () => {
  test('bounded parts that give back the text, cut at line ends and never inside a pair', () => {
    const lines = 'a line of text\n'.repeat(5000);
    const pairs = '😀'.repeat(PART_LENGTH);
    // Its only line end too early in the first part to cut there.
    const early = `ab\n${'x'.repeat(2 * PART_LENGTH)}`;
    for (const text of ['', 'short', lines, pairs, early, 'x'.repeat(3 * PART_LENGTH + 1)]) {
      const parts = plainParts(text);
      assert.equal(parts.join(''), text);
      assert.ok(parts.every((part) => part.length > 0 && part.length <= PART_LENGTH));
      assert.ok(parts.every((part) => !/^[\uDC00-\uDFFF]/.test(part)));
    }
    assert.ok(plainParts(lines).slice(0, -1).every((part) => part.endsWith('\n')));
    assert.equal(plainParts(early)[0].length, PART_LENGTH);
  });
});
