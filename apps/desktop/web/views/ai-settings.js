// Adds: none
// Needs: MirUI, MirNet, MirViews
/* The AI settings sheet: the DeepSeek key, model and service address, a connection test and the
 * mock key. The key itself is kept by the session's credential part (see core/state.js); the
 * model and the address are stored with the study state. */
(function () {
  'use strict';

  const { esc } = window.MirUI;
  const LANGS = [['zh', '中文'], ['en', 'English']];
  const MODELS = [['deepseek-chat', 'deepseek-chat（通用，推荐）'], ['deepseek-reasoner', 'deepseek-reasoner（推理更强，较慢）']];

  // Core modules are looked up at start, after every script has loaded.
  let app, $, S, NET, AI_MOCK_KEY;
  let testSeq = 0;

  const aiCfg = () => NET.normalizeConfig(S.ai);
  const aiReady = () => !!aiCfg().key;

  const langNow = () => (app.I18N && app.I18N.isEN() ? 'en' : 'zh');

  // Whether the key outlives this session: the desktop's credential part says; without one the
  // key is never written to the page's storage and lasts for this session only.
  async function keyPersistent() {
    const part = app.secretPart;
    if (!part) return false;
    if (typeof part.status !== 'function') return true;
    try {
      const st = await part.status();
      return !(st && st.persistent === false);
    } catch (e) { return true; }
  }

  function sheetHTML() {
    const c = aiCfg();
    const lang = langNow();
    const keyed = !!String(S.ai.key || '').trim();
    const modelOpts = MODELS.map(([v, label]) => '<option value="' + v + '"' + (c.model === v ? ' selected' : '') + '>' + label + '</option>').join('');
    return '<div class="form ai-cfg">' +
      '<div class="cfg-lang"><span>界面语言</span>' + LANGS.map(([k, label]) => '<button class="chip lang-seg' + (lang === k ? ' on' : '') +
        '" type="button" data-act="lang" data-k="' + k + '" aria-pressed="' + (lang === k) + '">' + label + '</button>').join('') + '</div>' +
      '<p class="exp-note">填入你自己的 DeepSeek API Key，问答就会调用在线模型；不填则继续使用内置知识库离线作答。Key 只保存在本机，不会上传到除 DeepSeek 之外的任何服务器。</p>' +
      '<label class="fld"><span>API Key</span><input id="cfgKey" type="password" autocomplete="off" spellcheck="false" placeholder="sk-…"></label>' +
      '<p class="exp-note cfg-warn" id="cfgKeyNote" hidden>当前环境无法长期保存 Key：它只在本次运行中有效，关闭应用后需要重新填写。</p>' +
      '<label class="fld"><span>模型</span><select id="cfgModel">' + modelOpts + '</select></label>' +
      '<label class="fld"><span>接口地址</span><input id="cfgBase" type="url" autocomplete="off" spellcheck="false" placeholder="' + esc(NET.DEFAULT_BASE) + '"></label>' +
      '<p class="exp-note cfg-warn" id="cfgHttpNote" hidden>这个地址使用 http://，Key 和问答内容会以明文在网络上传输，请只在可信的本机或内网代理上使用。</p>' +
      '<p class="exp-note">默认地址无需修改，会自动补全 https 与路径；使用自建代理时填兼容 OpenAI 的地址即可。测试用：点「填入 Mock Key」可模拟成功返回，不会发起真实请求。</p>' +
      '<div class="form-row">' +
      '<button class="btn pri" type="button" data-act="cfg-save">保存</button>' +
      '<button class="btn" type="button" data-act="cfg-test">测试连接</button>' +
      '<button class="btn" type="button" data-act="cfg-mock">填入 Mock Key</button>' +
      (keyed ? '<button class="btn" type="button" data-act="cfg-clear">清除 Key</button>' : '') +
      '</div><p class="cfg-status" id="cfgStatus" role="status"></p></div>';
  }

  function syncHttpNote() {
    const input = $('#cfgBase');
    const note = $('#cfgHttpNote');
    if (input && note) note.hidden = !/^\s*http:\/\//i.test(input.value);
  }

  function openAICfg() {
    app.openSheet('AI 设置 · DeepSeek', sheetHTML(), 'aicfg');
    // Filled through .value: a key or an address is never markup.
    $('#cfgKey').value = String(S.ai.key || '');
    $('#cfgBase').value = aiCfg().base;
    $('#cfgBase').addEventListener('input', syncHttpNote);
    syncHttpNote();
    return keyPersistent().then((kept) => {
      const note = $('#cfgKeyNote');
      if (note && app.sheetMode() === 'aicfg') note.hidden = kept;
    });
  }

  function readCfgInputs() {
    const key = $('#cfgKey') ? $('#cfgKey').value.trim() : '';
    const model = ($('#cfgModel') && $('#cfgModel').value) || 'deepseek-chat';
    const base = NET.normalizeBase($('#cfgBase') ? $('#cfgBase').value : '');
    return { key, model, base };
  }

  // The model's answer to the test is its own words, shown apart from the status text.
  function setCfgStatus(cls, msg, answer) {
    const el = $('#cfgStatus');
    if (!el) return;
    el.className = 'cfg-status' + (cls ? ' ' + cls : '');
    el.textContent = answer ? msg + '（返回：' : msg;
    if (!answer) return;
    const said = document.createElement('span');
    said.className = 'ai-b';
    said.textContent = answer;
    el.append(said, '）');
  }

  async function aiTest(key, base, model) {
    if (!key) { setCfgStatus('bad', '先填写 API Key'); return; }
    if (NET.isMockKey(key)) { setCfgStatus('ok', '模拟模式可用：保存后即可验证成功链路，不会发起真实请求'); return; }
    const seq = ++testSeq;
    setCfgStatus('busy', '正在连接 DeepSeek…');
    try {
      const answer = await NET.chat({
        config: { key, base, model }, messages: [{ role: 'user', content: '只回复两个字：正常' }],
        maxTokens: 16, temperature: 0.3, timeout: 20000, allowEmpty: true, mapHttp: false, httpErrorPrefix: '连接失败',
        networkError: '连接失败：网络不可用或超时',
      });
      if (seq !== testSeq) return;
      const m = NET.normalizeConfig({ model }).model;
      setCfgStatus('ok', '连接正常 · ' + m, answer ? answer.slice(0, 16) : '');
    } catch (e) {
      if (seq !== testSeq) return;
      setCfgStatus('bad', (e && e.message) || '连接失败：网络不可用或超时');
    }
  }

  function afterChange(msg) {
    app.closeSheet();
    const tutor = MirViews.get('tutor');
    if (tutor && typeof tutor.aiRefresh === 'function') tutor.aiRefresh();
    app.toast(msg);
  }

  function saveAICfg() {
    const c = readCfgInputs();
    app.change.setAi(c);
    afterChange(!c.key ? '已切换为本地知识库' : NET.isMockKey(c.key) ? '已进入模拟模式（测试用）' : '已启用 DeepSeek · ' + c.model);
  }

  function clearAICfg() {
    app.change.setAi({ key: '', model: 'deepseek-chat', base: NET.DEFAULT_BASE });
    afterChange('已清除 API Key');
  }

  MirViews.define('ai-settings', {
    uses: ['$', 'change', 'closeSheet', 'I18N', 'openSheet', 'S', 'secretPart', 'sheetMode', 'toast'],
    start(ctx) { app = ctx; ({ $, S } = ctx); NET = window.MirNet; AI_MOCK_KEY = NET.MOCK_KEY; },
    actions: {
      'ai-cfg': () => openAICfg(),
      'cfg-save': () => saveAICfg(),
      'cfg-test': () => { const c = readCfgInputs(); aiTest(c.key, c.base, c.model); },
      'cfg-mock': () => {
        const input = $('#cfgKey');
        if (input) input.value = AI_MOCK_KEY;
        setCfgStatus('busy', '已填入 ' + AI_MOCK_KEY + '，点「保存」进入模拟模式');
      },
      'cfg-clear': () => clearAICfg(),
    },
    mockKey: () => AI_MOCK_KEY, aiCfg, aiReady, openAICfg, readCfgInputs, aiTest, saveAICfg, clearAICfg, setCfgStatus,
  });
})();
