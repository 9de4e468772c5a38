// Adds: none
// Needs: MirQuestion, MirUI, MirViews
/* Home and guide: the subject cards (enter, rename, delete, reorder) and the beginner's guide. */
(function () {
  'use strict';

  const QUESTION = window.MirQuestion;

  const { esc, emptyHTML } = window.MirUI;
  const ICON_THEME = '<svg class="ti-sys" viewBox="0 0 24 24"><rect x="3.5" y="4.5" width="17" height="12" rx="2"/><path d="M9 20h6M12 16.5V20"/></svg>' +
    '<svg class="ti-light" viewBox="0 0 24 24"><circle cx="12" cy="12" r="4"/><path d="M12 3v2M12 19v2M3 12h2M19 12h2M5.6 5.6 7 7M17 17l1.4 1.4M5.6 18.4 7 17M17 7l1.4-1.4"/></svg>' +
    '<svg class="ti-dark" viewBox="0 0 24 24"><path d="M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z"/></svg>';
  const ICON_MORE = '<svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="6" cy="12" r="1.6"/><circle cx="12" cy="12" r="1.6"/><circle cx="18" cy="12" r="1.6"/></svg>';

  // The page context and the names used on every line below (fixed for the page's life).
  let app, S, RT, STORE, SUBJECTS, EDIT, KB, AGENT_OK, IS_IOS, $, $$, own;
  let guideFrom = 'home';

  // ---- entering and leaving subjects ----------------------------------------------------

  function hasOpenChapter(sid) {
    const prefix = sid + '|';
    return Object.keys(S.open).some((k) => k.startsWith(prefix) && own(S.open, k));
  }

  function enterSubject(sid) {
    if (!SUBJECTS.some((s) => s.id === sid)) return;
    app.clearQuery();
    app.change.enterSubject(sid, hasOpenChapter(sid));
    if (EDIT && typeof EDIT.load === 'function') {
      Promise.resolve().then(() => EDIT.load(sid)).then(() => {
        if (S.subject !== sid || !EDIT.hasEdits(sid)) return;
        EDIT.applyKB(KB, sid);
        RT.useBank(sid);
        app.render();
      }, () => { /* the unedited content stays */ });
    }
  }

  function goHome() {
    app.clearQuery();
    app.change.showTab('home');
  }

  function openGuide() {
    if (S.tab !== 'guide') guideFrom = S.tab || 'home';
    app.change.showGuide();
  }

  function closeGuide() {
    app.change.showTab(guideFrom || 'home');
  }

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const wrapOf = (sid) => $$('.scard-wrap').find((w) => w.dataset.wrap === sid) || null;

  async function removeSubject(sid) {
    const entry = SUBJECTS.find((s) => s.id === sid);
    if (!entry) return;
    const name = entry.name;
    const ok = await app.confirmAsk('删除科目「' + name + '」？该科目的题库与学习资料会一起删除，无法恢复。', { title: '删除科目', ok: '删除' });
    if (!ok) return;
    const wrap = wrapOf(sid);
    if (wrap) { wrap.classList.add('gone'); await sleep(190); }
    const wasCurrent = S.subject === sid;
    const custom = STORE.CUSTOM_SIDS.has(sid);
    STORE.CUSTOM_SIDS.delete(sid);
    delete STORE.SUBJECT_META[sid];
    if (custom) await STORE.subjectDel(sid);
    STORE.purgeSubject(sid);
    const at = SUBJECTS.findIndex((s) => s.id === sid);
    if (at >= 0) SUBJECTS.splice(at, 1);
    app.change.dropSubject(sid, SUBJECTS.map((s) => s.id), !custom, wasCurrent);
    if (!SUBJECTS.length) { app.clearQuery(); app.change.leaveSubjects(); }
    else if (wasCurrent) enterSubject(S.subject);
    else app.render();
    app.toast('已删除科目「' + name + '」');
  }

  function swapSubjects(fromSid, toSid) {
    if (!fromSid || !toSid || fromSid === toSid) return;
    const a = SUBJECTS.findIndex((s) => s.id === fromSid);
    const b = SUBJECTS.findIndex((s) => s.id === toSid);
    if (a < 0 || b < 0) return;
    const before = new Map($$('.scard-wrap').map((w) => [w.dataset.wrap, w.getBoundingClientRect()]));
    const tmp = SUBJECTS[a]; SUBJECTS[a] = SUBJECTS[b]; SUBJECTS[b] = tmp;
    app.change.orderSubjects(SUBJECTS.map((s) => s.id));
    for (const w of $$('.scard-wrap')) {
      const old = before.get(w.dataset.wrap);
      if (!old) continue;
      const now = w.getBoundingClientRect();
      const dx = old.left - now.left, dy = old.top - now.top;
      if (!dx && !dy) continue;
      w.classList.add('flip');
      w.style.transition = 'none';
      w.style.transform = 'translate(' + dx + 'px,' + dy + 'px)';
      void w.offsetWidth;
      w.style.transition = '';
      requestAnimationFrame(() => { w.style.transform = ''; });
      setTimeout(() => { w.classList.remove('flip'); w.style.transform = ''; }, 320);
    }
  }

  function subRenameOpen(sid) {
    const entry = SUBJECTS.find((s) => s.id === sid);
    if (!entry) return;
    app.openSheet('重命名科目',
      '<div class="form"><label class="fld"><span>科目名称</span>' +
      '<input id="subName" type="text" maxlength="60" value="' + esc(entry.name) + '"></label>' +
      '<div class="form-row"><button class="btn pri" type="button" data-act="sub-name-save" data-k="' + esc(sid) + '">保存</button>' +
      '<button class="btn" type="button" data-act="edit-close">取消</button></div></div>', 'subname');
    setTimeout(() => { const i = $('#subName'); if (i) { i.focus(); i.select(); } }, 30);
  }

  function subRenameSave(sid) {
    const input = $('#subName');
    const name = input ? input.value.trim() : '';
    if (!name) { app.toast('科目名称不能为空'); return; }
    if (!STORE.renameSubject(sid, name)) return;
    app.closeSheet();
    app.save();
    app.render();
    app.toast('科目名称已修改');
  }

  // ---- home page ------------------------------------------------------------------------

  function bankStats(sid) {
    const bank = RT.shownBank(sid);
    const qs = Array.isArray(bank.questions) ? bank.questions : [];
    let done = 0, right = 0;
    for (const q of qs) {
      const given = own(S.ans, app.qid(q));
      if (given == null) continue;
      done++;
      if (QUESTION.isRightAnswer(q, given)) right++;
    }
    return { total: qs.length, done, right, pct: app.pct(done, qs.length) };
  }

  const domainOf = (s) => (s && (s.domain === 'finance' || s.domain === 'traffic') ? s.domain : 'it');

  function initialOf(name) {
    const m = /[A-Za-z0-9\u4e00-\u9fa5]/.exec(String(name == null ? '' : name));
    return m ? m[0].toUpperCase() : '#';
  }

  function closeScMenus() {
    for (const m of $$('.sc-menu')) {
      if (m.hidden) continue;
      m.hidden = true;
      m.classList.remove('up');
      const wrap = m.closest('.scard-wrap');
      if (wrap) {
        wrap.classList.remove('menu-open');
        const more = $('.sc-more', wrap);
        if (more) more.setAttribute('aria-expanded', 'false');
      }
    }
  }

  function homeToolsHTML() {
    return '<div class="home-bar">' +
      '<button class="icon-btn home-lang" type="button" data-act="lang" aria-label="Switch to English" title="Switch to English">' +
      '<span class="lang-mark" data-lang="zh">中</span><span class="lang-mark" data-lang="en">EN</span></button>' +
      '<div class="home-tools">' +
      '<button class="btn sm ghost" type="button" data-act="qbank">题库市场</button>' +
      '<button class="btn sm ghost" type="button" data-act="guide">新手指南</button>' +
      '<button class="btn sm home-import' + (AGENT_OK ? '' : ' alone') + '" type="button" data-act="lib-import" title="导入备份或题目（JSON）">导入</button>' +
      (AGENT_OK ? '<button class="home-add" type="button" data-act="subject-new" aria-label="创建科目">＋</button>' : '') +
      '<button class="icon-btn theme-btn home-theme" type="button" data-act="theme" aria-label="主题：跟随系统" title="切换主题">' + ICON_THEME + '</button>' +
      '</div></div>';
  }

  function subjectCardHTML(s, st, current) {
    const sid = esc(s.id);
    const name = esc(s.name);
    const sub = st.total ? (st.done ? '已完成 ' + st.done + ' / ' + st.total + ' 题' : st.total + ' 题 · 未开始') : '暂无题目';
    const bar = st.pct ? 'max(3px,' + st.pct + '%)' : '0';
    const custom = STORE.CUSTOM_SIDS.has(s.id);
    return '<div class="scard-wrap" data-wrap="' + sid + '">' +
      '<div class="scard' + (current ? ' cur' : '') + '" role="button" tabindex="0" data-act="subject" data-k="' + sid + '" aria-label="进入 ' + name + '">' +
      '<span class="sc-av" data-dom="' + domainOf(s) + '">' + esc(initialOf(s.name)) + '</span>' +
      '<span class="sc-body"><span class="sc-name">' + name + '</span><span class="sc-sub">' + sub + '</span>' +
      '<span class="sc-bar"><i style="width:' + bar + '"></i></span></span>' +
      '<span class="sc-pct">' + (st.done ? st.pct + '%' : '—') + '</span></div>' +
      '<button class="sc-more" type="button" data-act="sc-menu" data-k="' + sid + '" aria-label="更多操作" title="更多操作" aria-haspopup="menu" aria-expanded="false">' + ICON_MORE + '</button>' +
      '<div class="sc-menu" role="menu" hidden>' +
      '<button type="button" role="menuitem" data-act="sub-rename" data-k="' + sid + '">重命名</button>' +
      (custom && AGENT_OK ? '<button type="button" role="menuitem" data-act="subject-ai" data-k="' + sid + '">AI 调整</button>' : '') +
      '<button type="button" role="menuitem" data-act="questions-export" data-k="' + sid + '">导出题目</button>' +
      '<button type="button" role="menuitem" data-act="bk-export" data-k="' + sid + '">备份</button>' +
      '<hr>' +
      '<button type="button" role="menuitem" class="danger" data-act="subject-del" data-k="' + sid + '">删除科目</button>' +
      '</div></div>';
  }

  // The offer of a newer version, when the update check found one.
  function updateCard() {
    const update = MirViews.get('update');
    return update ? update.updateEntryHTML() : '';
  }

  function homeHTML() {
    const all = SUBJECTS.map((s) => ({ s, st: bankStats(s.id) }));
    const total = all.reduce((n, x) => n + x.st.total, 0);
    let html = '<div class="home"><header class="home-head"><div class="home-title"><h1>我的学习</h1><p>' +
      SUBJECTS.length + ' 个科目 · 共 ' + total + ' 题</p></div>' + homeToolsHTML() + '</header>';
    if (!SUBJECTS.length) {
      html += '<div class="home-empty">' + emptyHTML('还没有学习科目', AGENT_OK
        ? '点右上角的「＋」创建科目，或点「导入」载入 JSON 文件。'
        : 'iOS 版暂不支持生成学习库，请点右上角「导入」载入已有的 JSON 文件。') + updateCard() +
        '<div class="center-row"><button class="btn" type="button" data-act="qbank">题库市场</button>' +
        '<button class="btn" type="button" data-act="bk-export">备份</button>' +
        '<button class="btn" type="button" data-act="bk-import">导入备份</button></div></div>';
      return html + '</div>';
    }
    const curSid = app.subjectId();
    const cur = all.find((x) => x.s.id === curSid) || all[0];
    const st = cur.st;
    const curSub = st.total ? (st.done ? st.total + ' 题 · 已完成 ' + st.pct + '%' : st.total + ' 题 · 未开始') : '暂无题目';
    html += '<div class="home-cur"><span class="sc-av lg" data-dom="' + domainOf(cur.s) + '">' + esc(initialOf(cur.s.name)) + '</span>' +
      '<div class="hc-body"><span class="kicker">当前科目</span><b class="hc-name">' + esc(cur.s.name) + '</b><span class="hc-sub">' + curSub + '</span></div>' +
      '<span class="ring" style="--p:' + st.pct + '"><b>' + st.pct + '%</b></span>' +
      '<button class="btn pri sc-act" type="button" data-act="subject" data-k="' + esc(cur.s.id) + '">' + (st.done ? '继续学习' : '开始学习') + '</button></div>';
    html += '<div class="home-sec"><h2>全部科目</h2><span>' + SUBJECTS.length + ' 个 · 拖动可排序</span></div><div class="scards">';
    for (const x of all) html += subjectCardHTML(x.s, x.st, x.s.id === cur.s.id);
    return html + '</div>' + updateCard() + '</div>';
  }

  // ---- guide ----------------------------------------------------------------------------

  const GUIDE_FLOW = [
    ['选择科目', '在首页点科目卡片进入；卡片上会显示题量和刷题进度。'],
    ['选择题', '「选择题」页左侧选择章节和小节，右侧作答；选择题点选项即判分，解析区可以划重点、写笔记。'],
    ['案例题', '「案例题」页按章节浏览案例，含材料、小问、参考答案与所属小节。'],
    ['学习资料', '「学习」页直接展示知识图谱，按章节查看概念、流程与高频考点。'],
    ['错题与收藏', '答错的题自动进入错题本，点题目上的星标可收藏；错题本和收藏都能直接重做。'],
    ['复习、计划与统计', '「复习」按记忆曲线安排到期题目；「计划」按考试日期拆分每日任务；「统计」查看正确率和完成进度。'],
  ];
  const GUIDE_CREATE = [
    ['新建科目', '在首页点右上角「＋」，进入创建向导。'],
    ['填写基本信息', '填写科目名称、学习主题；资料可以选本地文件或填网页地址，留空则由 AI 联网检索。'],
    ['确认目录', 'AI 生成大纲后，可以按章、按节改名或增删，确认目录结构后再继续。'],
    ['设置生成数量', '设置选择题、案例题数量与补充要求；首次使用需要填写 DeepSeek API Key，只保存在本机。'],
    ['生成与调整', '生成完成后会自动进入新科目；以后在科目卡上点「AI 调整」，可按新要求重新生成（会覆盖该科目现有内容）。'],
  ];

  const stepsHTML = (rows) => '<ol class="g-steps">' +
    rows.map(([t, d]) => '<li><b>' + t + '</b>：' + d + '</li>').join('') + '</ol>';
  const goBtn = (k, label, pri) => '<button class="btn' + (pri ? ' pri' : '') + '" type="button" data-act="guide-go" data-k="' + k + '">' + label + '</button>';

  function guideHTML() {
    return '<div class="guide"><div class="g-head">' +
      '<button class="btn sm ghost" type="button" data-act="guide-back">← 返回</button>' +
      '<span class="kicker">新手指南</span><h1>5 分钟上手 Mirevol</h1>' +
      '<p>从选择科目到刷题、看资料、整理错题，再到用 AI 创建自己的科目。按下面的顺序操作即可，随时可以回到这里查看。</p>' +
      '<div class="g-quick">' + goBtn('home', '① 选择科目') + goBtn('ch', '② 开始刷题') + goBtn('learn', '③ 学习资料') +
      goBtn('wrong', '④ 错题复习') + goBtn('create', '⑤ 创建科目') + '</div></div>' +
      '<div class="g-card"><h2>核心学习流程</h2>' + stepsHTML(GUIDE_FLOW) +
      '<p class="tip">顶部搜索框可以搜题干和知识点；刷题页右上角的题号导航可以快速跳题。</p>' +
      '<div class="g-row">' + goBtn('ch', '去刷题', true) + goBtn('learn', '打开学习资料') + goBtn('wrong', '查看错题本') + '</div></div>' +
      '<div class="g-card"><h2>创建 / AI 调整科目</h2>' + stepsHTML(GUIDE_CREATE) +
      '<p class="tip">AI 生成需要联网；生成完成或安装题库后，刷题、错题、笔记和复习都可以离线使用。</p>' +
      '<div class="g-row">' + goBtn('create', '创建科目', true) +
      '<button class="btn" type="button" data-act="guide-back">返回科目列表</button></div></div>' +
      '<footer class="g-foot"><p>所有作答、笔记、录音和设置都保存在本机。</p><p>随时可从右上角「?」回到本页</p></footer></div>';
  }

  function toggleScMenu(btn) {
    const wrap = btn.closest('.scard-wrap');
    const menu = wrap && $('.sc-menu', wrap);
    if (!menu) return;
    const wasOpen = !menu.hidden;
    closeScMenus();
    if (wasOpen) return;
    menu.hidden = false;
    menu.classList.remove('up');
    btn.setAttribute('aria-expanded', 'true');
    wrap.classList.add('menu-open');
    if (menu.getBoundingClientRect().bottom > window.innerHeight - 8) menu.classList.add('up');
  }

  function setTab(tab) {
    if (tab === 'ch' || tab === 'home') app.clearQuery();
    app.change.showTab(tab);
  }

  MirViews.define('home', {
    uses: ['$', '$$', 'AGENT_OK', 'change', 'clearQuery', 'closeSheet', 'confirmAsk', 'EDIT', 'IS_IOS',
      'KB', 'mkOpen', 'openSheet', 'own', 'pct', 'qid', 'render', 'RT', 'S', 'save', 'STORE', 'subjectId',
      'SUBJECTS', 'toast'],
    lends: ['enterSubject', 'removeSubject', 'swapSubjects', 'closeScMenus'],
    start(ctx) {
      app = ctx;
      ({ S, RT, STORE, SUBJECTS, EDIT, KB, AGENT_OK, IS_IOS, $, $$, own } = ctx);
    },
    render: {
      home: () => homeHTML(),
      guide: () => guideHTML(),
    },
    crumbs: {
      home: () => ['选择科目', SUBJECTS.length + ' 门学科'],
      guide: () => ['新手指南', '5 分钟上手 Mirevol'],
    },
    actions: {
      'sc-menu': (el) => toggleScMenu(el),
      guide: () => openGuide(),
      'guide-back': () => closeGuide(),
      'guide-go': (el) => (el.dataset.k === 'create' ? app.mkOpen() : setTab(el.dataset.k)),
      subject: (el) => enterSubject(el.dataset.k),
      'sub-rename': (el) => subRenameOpen(el.dataset.k),
      'sub-name-save': (el) => subRenameSave(el.dataset.k),
      'subject-del': (el) => removeSubject(el.dataset.k),
      'subject-ai': (el) => (IS_IOS ? app.toast('iOS 版暂不支持 AI 生成学习库') : app.mkOpen({ sid: el.dataset.k })),
      'subject-new': () => (IS_IOS ? app.toast('iOS 版暂不支持生成学习库') : app.mkOpen()),
    },
    hasOpenChapter, enterSubject, goHome, removeSubject, swapSubjects, closeScMenus, toggleScMenu,
  });
})();
