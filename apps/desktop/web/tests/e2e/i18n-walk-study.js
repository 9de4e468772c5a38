'use strict';
// Helpers of the English walks of the study views.

// The content names of a subject as the page reads them: subject, chapters, sections, areas,
// topic tags, case sections and essay topics.
function subjectNames(page, subject) {
  return page.evaluate(({ name, dataText, kbText }) => {
    const { bank, kb } = window.AGENT.parseAppData(dataText, kbText);
    const out = [name];
    const add = (v) => { if (typeof v === 'string' && v.trim()) out.push(v.trim()); };
    for (const ch of bank.chapters || []) { add(ch.name); for (const s of ch.sections || []) add(s.name); }
    for (const p of (kb && kb.plates) || []) add(p.name);
    const rk = (kb && kb.rk) || {};
    for (const ch of rk.chapters || []) { add(ch.name); for (const kp of ch.kps || []) add(String(kp[0])); }
    for (const e of rk.essays || []) add(e);
    const cases = (kb && kb.cases) || {};
    for (const list of Object.values(cases.plate || {})) for (const c of list || []) { add(c.sec); add(c.ch); }
    for (const key of ['pred', 'fill', 'ai', 'iot']) for (const c of cases[key] || []) { add(c.tag); add(c.cat); }
    return out;
  }, subject);
}

async function tab(page, name) {
  await page.click(`.tab[data-tab="${name}"]`);
  await page.waitForSelector(`#view${name[0].toUpperCase() + name.slice(1)}:not([hidden])`);
}

// Runs an action of the page through its delegated click listener (for actions no control shows).
const act = (page, name) => page.evaluate((n) => {
  const b = document.createElement('button');
  b.type = 'button';
  b.dataset.act = n;
  document.body.append(b);
  b.click();
  b.remove();
}, name);

module.exports = { subjectNames, tab, act };
