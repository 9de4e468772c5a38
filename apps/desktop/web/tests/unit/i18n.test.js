'use strict';
// The translation of single interface texts and the default language, without a document.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('../helpers/page');
const { FakeStorage } = require('../helpers/storage');

function i18n(opts = {}) {
  const page = loadPage({
    scripts: ['ui/i18n-pairs.js', 'ui/i18n-pairs-study.js', 'ui/i18n-pairs-ai.js', 'ui/i18n.js'],
    storage: opts.storage,
    globals: { navigator: opts.navigator || { languages: ['en-US'] } },
  });
  return page.MirI18n;
}

test('texts translate by pair, then by pattern, then by compound word', () => {
  const I = i18n();
  I.setLang('en');
  const cases = [
    ['  收藏  ', '  Saved  '],              // white space around the key survives
    ['主题：浅色', 'Theme: Light'],          // a pair never reaches the patterns
    ['第 3 / 10 题 · 多选', 'Question 3 / 10 · Multiple choice'],
    ['第 3 / 10 题', 'Question 3 / 10'],
    ['第 3 / 10 题 · 未知类型', 'Question 3 / 10 · 未知类型'],
    ['共 12 题 · 覆盖率 40%', '12 questions · 40% coverage'],
    ['12 题 · 覆盖率 40%', '12 questions · 40% coverage'],
    ['共 5 题', '5 questions'],             // before the catch-all "共 …"
    // A count of one takes the singular, and only one: 11 and 21 stay plural.
    ['共 1 题', '1 question'],
    ['1 份考卷 · 可导出 PDF / Word', '1 paper · export as PDF / Word'],
    ['1 个板块 · 1 条知识点 · 11 张图解', '1 area · 1 knowledge point · 11 diagrams'],
    ['21 题', '21 questions'],
    ['已完成 1 / 1 题', '1 / 1 question done'],
    // The verdict and the answer beside it do not both say "Correct answer".
    ['回答正确', 'Correct'],
    // Every question type a paper prints in brackets; an unknown one stays as written.
    ['（简答）', '(Short answer)'],
    ['（填空）', '(Fill in the blank)'],
    ['（判断）', '(True/False)'],
    ['（论述）', '(Essay)'],
    ['（未知题型）', '（未知题型）'],
    ['共 5 题 · 正确率 80%', '5 questions · 80% accuracy'],
    ['共 北京', 'Total 北京'],
    ['7 题', '7 questions'],
    ['周三', 'Wed'],
    ['日', 'Sun'],
    ['周二 · 复习光合作用', 'Tue · 复习光合作用'],
    ['用红色标记', 'Mark in red'],
    ['用橙色标记', 'Mark in 橙色'],
    ['涂抹颜色：黄色', 'Highlight color: Yellow'],
    ['已导出 a$1b$&.json', 'Exported a$1b$&.json'], // names with "$" stay as they are
    ['到期 3 · 已排期 4 · 已掌握 5', 'Due 3 · Scheduled 4 · Mastered 5'],
    ['本章知识图谱与案例题', '本章Knowledge map与Case questions'],
    // Study views: names stay, the words around them are translated, a part by its own pair.
    ['笔记 · 知识图谱：分层模型', 'Note · Knowledge map: 分层模型'],
    ['笔记 · 案例：其它案例 第 2 道', 'Note · Case: Other cases #2'],
    ['案例：物联网 第 1 道', 'Case: 物联网 #1'],
    ['案例 1 · 分层模型 · 分层', 'Case 1 · 分层模型 · 分层'],
    ['案例 3', 'Cases 3'],                  // the map's count, not a card
    ['案例 2 · 其它案例 · 分层', 'Case 2 · Other cases · 分层'],
    ['案例 2 · 其它案例汇编', 'Case 2 · 其它案例汇编'], // a chapter name that only starts alike
    ['预测 2 ★★★', 'Forecast 2 ★★★'],
    ['基础辨析（3 道）', 'Basic distinctions (3)'],
    ['应用层 3 道', '应用层: 3'],
    ['共 12 字', '12 chars'],                // before the catch-all "共 …"
    ['文音', 'text · audio'],
    ['涂抹颜色：红', 'Highlight color: Red'],
    ['已用蓝色标记', 'Marked in blue'],
    ['彩色', '彩色'],                        // only the five pen colours
    ['共 6 题 · 满分 100 分 · 建议用时 90 分钟 · 每题 16.7 分', '6 questions · 100 points · 90 min suggested · 16.7 points each'],
    ['网络 · 模拟考卷', '网络 · Mock exam'],
    ['3 题 · 1 个文件 · 512 B · 已安装 v1.0.0 · 2026-11-20 更新', '3 questions · 1 file · 512 B · Installed v1.0.0 · Updated 2026-11-20'],
    ['1 个题库', '1 bank'],
    ['12 个题库', '12 banks'],
    ['安装失败：签名校验失败', 'Install failed: Signature check failed'],
    ['安装失败：服务器走丢了', 'Install failed: 服务器走丢了'],
    ['导入失败：不是有效的学习库（缺少 chapters）', 'Import failed: Not a valid library (no chapters)'],
    ['安装失败：没有可导入的选择题或判断题（3 道题选项/答案不合格）', 'Install failed: No choice or true/false questions to import (3 with unusable options or answers)'],
    ['没有译文的一句话', '没有译文的一句话'],
    ['plain English', 'plain English'],
    ['', ''],
    ['   ', '   '],
  ];
  for (const [zh, en] of cases) assert.equal(I.text(zh), en, JSON.stringify(zh));
});

test('the AI views: texts built around numbers, names and other texts', () => {
  const I = i18n();
  I.setLang('en');
  const cases = [
    // A run's progress line: the agent's stage and message are looked up on their own.
    ['生成题目 · 并行生成 3 章题目（并发 4） · 63%', 'Generating questions · Questions for 3 chapters in parallel (4 at a time) · 63%'],
    ['生成中 · 0%', 'Generating · 0%'],
    ['构建大纲 · 没有译文 · 50%', 'Building the outline · 没有译文 · 50%'],
    // An error behind a prefix is translated as a whole text of its own.
    ['生成失败：API Key 无效或已过期（请检查 Key 是否填错、是否已删除）：Authentication Fails',
      'Generation failed: The API key is invalid or expired (check that it is typed right and not deleted): Authentication Fails'],
    ['连接失败（HTTP 401）：bad $1 key', 'Connection failed (HTTP 401): bad $1 key'],
    ['连接失败（HTTP 500）', 'Connection failed (HTTP 500)'],
    // The filled-in warnings, each one.
    ['已回填，请核对：未识别到答案、未识别到选项', 'Filled in — please check: no answer found, no options found'],
    ['已回填，请核对：别的', 'Filled in — please check: 别的'],
    // A plan day's state after the model's focus text, which is a node of its own.
    ['· 已跳过', '· skipped'],
    ['12 题 · 今天', '12 questions · today'],
    ['已创建科目「网$1络」 · 已生成模拟考卷 · 本次约 ¥2.00（累计 ¥2.50）',
      'Created the subject "网$1络" · mock exam paper made · this run about ¥2.00 (total ¥2.50)'],
    ['已更新科目「网络」', 'Updated the subject "网络"'],
    ['仍在生成中，正在等待模型响应（已用 1 分 5 秒）…', 'Still generating, waiting for the model (1 min 5 s so far)…'],
    ['第 2 / ? 章「传输层」已生成 0 题', 'Chapter 2 / ? "传输层": 0 questions done'],
    // The agent's error with its hint in brackets, and without.
    ['生成失败：没有足够的有效内容（120 字符）（有效内容需不少于 800 字符；扫描件请先用图片模式 OCR）',
      'Generation failed: Not enough usable content (120 characters) (Usable content needs at least 800 characters; read scans in image (OCR) mode first)'],
    ['没有足够的有效内容（120 字符）', 'Not enough usable content (120 characters)'],
    ['本地知识库 · 离线可用 · 专题：案例', 'Local material · works offline · Topic: Cases'],
  ];
  for (const [zh, en] of cases) assert.equal(I.text(zh), en, JSON.stringify(zh));
});

test('in Chinese every text stays as it is', () => {
  const I = i18n();
  I.setLang('zh');
  for (const s of ['收藏', '第 3 / 10 题 · 多选', '本章知识图谱']) assert.equal(I.text(s), s);
  assert.equal(I.isEN(), false);
});

test('the default language follows the first preferred language', () => {
  const cases = [
    [{ languages: ['en-HK'] }, 'zh'],
    [{ languages: ['ja-JP'] }, 'en'],
    [{ languages: [] }, 'en'],
    [{}, 'en'],
    [{ languages: ['ZH'] }, 'zh'],
    [{ languages: ['zh-Hant-TW'] }, 'zh'],
    [{ languages: ['yue-MO'] }, 'zh'],
    [{ languages: ['en-US', 'zh-CN'] }, 'en'],
    [{ languages: ['', 'zh-CN'] }, 'zh'],
    [{ language: 'fr-CN' }, 'zh'],
  ];
  for (const [navigator, want] of cases) assert.equal(i18n({ navigator }).detect(), want, JSON.stringify(navigator));
});

test('the stored choice wins over the default, and anything else stored counts as none', () => {
  const cases = [['en', { languages: ['zh-CN'] }, 'en'], ['zh', { languages: ['en'] }, 'zh'],
    ['fr', { languages: ['zh-CN'] }, 'zh'], ['EN', { languages: ['ja'] }, 'en']];
  for (const [stored, navigator, want] of cases) {
    const storage = new FakeStorage();
    storage.setItem('quorvane_lang_v1', stored);
    const I = i18n({ storage, navigator });
    I.init();
    assert.equal(I.getLang(), want, stored);
  }
});

test('a failing storage leaves the language working for the page', () => {
  const broken = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('denied'); } };
  const I = i18n({ storage: broken, navigator: { languages: ['zh-CN'] } });
  I.init();
  assert.equal(I.getLang(), 'zh');
  I.setLang('en');
  assert.equal(I.getLang(), 'en');
  assert.equal(I.text('复习'), 'Review');
});
