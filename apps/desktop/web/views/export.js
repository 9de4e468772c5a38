// Adds: none
// Needs: MirUI, DESKTOP_IPC, LIB, MirSecure, MirBackup, MirViews
/* The export sheet: one subject as a backup (bank, study records, recordings, chat threads) or as
 * a question file, optionally sealed with a password and marked with a watermark, saved through
 * the desktop's save dialog, the share sheet on iOS or a browser download. */
(function () {
  'use strict';

  const { esc } = window.MirUI;

  let app, RT, SUBJECTS, files;

  // The open sheet's export: {kind, sid, mark}; null while no export sheet is open.
  let exportCtx = null;

  const TEXT = {
    backup: {
      title: '导出备份', none: '这个科目还没有题目，暂时不能备份', placeholder: '留空则导出普通 JSON',
      note: '完整备份包含题库、学习记录与录音，可再次导入还原。',
    },
    questions: {
      title: '导出题目', none: '这个科目还没有题目，暂时不能导出', placeholder: '留空则导出普通 JSONL',
      note: '题目导出为 JSONL：首行是科目与目录，之后一行一道题；导入支持 .jsonl 和 .json。',
    },
  };
  const kindText = (kind) => (kind === 'questions' ? TEXT.questions : TEXT.backup);

  // The envelope, backup and question-line modules load before the views; they are looked up
  // when used, so the sheet still answers (with the failure) when one is missing. The watermark
  // and the backup builder come with the page context (uses below).
  const secure = () => window.MirSecure || null;
  const backup = () => window.MirBackup || null;
  const library = () => window.LIB || null;

  function need(mod, name) {
    if (!mod || typeof mod[name] !== 'function') throw new Error('缺少 ' + name);
    return mod;
  }

  const minPass = () => {
    const sec = secure();
    return sec && Number.isFinite(sec.MINPASS) ? sec.MINPASS : 6;
  };
  const canEncrypt = () => {
    const sec = secure();
    return !!(sec && typeof sec.canEncrypt === 'function' && sec.canEncrypt());
  };
  const wmOn = () => !!app.wmOn();

  const pad2 = (n) => String(n).padStart(2, '0');

  // Local time as "YYYYMMDD-HHmm", for file names.
  function bkStamp(now) {
    const d = now || new Date();
    return d.getFullYear() + pad2(d.getMonth() + 1) + pad2(d.getDate()) + '-' + pad2(d.getHours()) + pad2(d.getMinutes());
  }

  // The proposed file name; `code` is the watermark's code, empty when not watermarked.
  function exportName(kind, subjectName, code, sealed, stamp) {
    const safe = files.safeFile(subjectName);
    const tail = (code ? '-' + code : '') + (sealed ? '.enc.json' : '.jsonl');
    return kind === 'questions' ? safe + '-题目' + tail : 'quorvane-backup-' + safe + '-' + stamp + tail;
  }

  // MIME type and extension of a question file.
  const questionsFormat = (sealed) => (sealed ? { mime: 'application/json', ext: 'json' } : { mime: 'application/x-ndjson', ext: 'jsonl' });

  const entryOf = (sid) => SUBJECTS.find((s) => s && s.id === sid) || null;

  function questionCount(sid) {
    const bank = RT.shownBank(sid);
    return bank && Array.isArray(bank.questions) ? bank.questions.length : 0;
  }

  // ---- the sheet ------------------------------------------------------------------------

  function sheetHTML(kind, entry, n, mark) {
    const t = kindText(kind);
    const line = mark ? app.wmLine(mark, '本机') : '';
    return '<div class="form exp-form">' +
      '<p class="exp-head">' + esc(entry.name) + ' · ' + n + ' 题</p>' +
      '<p class="exp-note">' + t.note + '</p>' +
      '<label class="exp-check"><input id="expWm" type="checkbox"' + (wmOn() ? ' checked' : '') + '><span>附加水印（文件可溯源）</span></label>' +
      (line ? '<p class="exp-mark">' + esc(line) + '</p>' : '') +
      '<label class="fld"><span>密码（可选）</span><input id="expPass" type="password" autocomplete="new-password" placeholder="' +
      t.placeholder + '"></label>' +
      '<label class="fld"><span>确认密码</span><input id="expPass2" type="password" autocomplete="new-password" placeholder="再次输入密码"></label>' +
      '<div class="form-row"><button class="btn pri" type="button" data-act="exp-go">导出</button>' +
      '<button class="btn" type="button" data-act="exp-cancel">取消</button></div></div>';
  }

  function exportOpen(kind, sid) {
    const id = sid || app.subjectId();
    const entry = id ? entryOf(id) : null;
    if (!entry) { app.toast('请先选择要导出的科目'); return; }
    const n = questionCount(id);
    if (!n) { app.toast(kindText(kind).none); return; }
    let mark = null;
    try { mark = app.wmMake(id, n); } catch (e) { mark = null; }
    exportCtx = { kind, sid: id, mark };
    app.openSheet(kindText(kind).title, sheetHTML(kind, entry, n, mark), 'export');
  }

  function exportCancel() {
    exportCtx = null;
    app.closeSheet();
  }

  function exportRun() {
    const ctx = exportCtx;
    if (!ctx) return undefined;
    const field = (sel) => { const el = app.$(sel); return el ? String(el.value || '') : ''; };
    const box = app.$('#expWm');
    const pass = field('#expPass');
    const again = field('#expPass2');
    const withWm = !!(box && box.checked);
    if (pass || again) {
      if (pass.length < minPass()) { app.toast('密码至少 6 位'); return undefined; }
      if (pass !== again) { app.toast('两次输入的密码不一致'); return undefined; }
      if (!canEncrypt()) { app.toast('当前环境不支持加密导出'); return undefined; }
    }
    app.wmSet(withWm);
    app.closeSheet();
    exportCtx = null;
    return doExport(ctx.kind, ctx.sid, ctx.mark, pass, withWm);
  }

  // ---- building and saving --------------------------------------------------------------

  const sealText = async (payload, pass, mark) =>
    JSON.stringify(await need(secure(), 'seal').seal(payload, pass, mark), null, 2);

  async function backupText(sid, mark, pass) {
    const bk = need(need(backup(), 'bkToJSONL'), 'bkSealedPayload');
    const record = await app.bkBuild(sid);
    const count = Array.isArray(record.audio) ? record.audio.length : 0;
    if (mark) record.mark = mark;
    const jsonl = bk.bkToJSONL(record);
    if (!pass) return { text: jsonl, count };
    return { text: await sealText(bk.bkSealedPayload(record, jsonl), pass, mark), count };
  }

  // The question lines never carry the watermark: it shows only in the file name, or in the
  // envelope's head when sealed.
  async function questionsText(entry, mark, pass) {
    const lib = need(need(library(), 'toJSONL'), 'sealedPayload');
    const jsonl = lib.toJSONL(entry, RT.shownBank(entry.id));
    return pass ? sealText(lib.sealedPayload(entry, jsonl, mark), pass, mark) : jsonl;
  }

  async function doExport(kind, sid, mark, pass, withWm) {
    try {
      const entry = entryOf(sid);
      const n = entry ? questionCount(sid) : 0;
      if (!n) { app.toast(kindText(kind).none); return; }
      const wm = withWm ? (mark || app.wmMake(sid, n)) : null;
      const sealed = !!pass;
      const name = exportName(kind, entry.name, wm ? wm.code : '', sealed, bkStamp());
      if (kind === 'questions') {
        const { mime, ext } = questionsFormat(sealed);
        await files.expSave(await questionsText(entry, wm, pass), name, mime, '导出题目', ext);
        return;
      }
      const { text, count } = await backupText(sid, wm, pass);
      await bkSave(text, name, count, sealed);
    } catch (e) {
      app.toast('导出失败：' + files.errText(e));
    }
  }

  // On the desktop a failed dialog or command does not fall back to a download: the desktop's
  // web view saves no downloads, so that road would say 备份已导出 and write nothing. The backup
  // goes under its proposed name into the documents folder instead, or the failure is shown.
  async function bkSave(text, name, count, enc) {
    let path;
    try {
      path = await files.desktopSave(text, name, '备份题目和学习记录', enc ? 'json' : 'jsonl', 'write_backup_file');
    } catch (e) {
      try {
        const written = await DESKTOP_IPC.invoke('write_backup_file', { path: name, contents: text });
        path = typeof written === 'string' && written ? written : name;
      } catch (err) {
        app.toast('导出失败：' + files.errText(err));
        return;
      }
    }
    if (path === '') return;
    if (path) { app.toast('备份已保存到 ' + files.lastSegment(path)); return; }
    if (app.IS_IOS) {
      const shared = await shareBackup(text, name);
      if (shared === 'ok') app.toast('备份已分享');
      else if (shared === 'unsupported') bkFallbackText(text, name);
      return;
    }
    bkDownload(text, name);
    app.toast('备份已导出' + (enc ? '（加密）' : '') + (count ? '（' + count + ' 段录音）' : ''));
  }

  function bkDownload(text, name) {
    files.dlText(text, name, /\.jsonl$/i.test(String(name)) ? 'application/x-ndjson' : 'application/json');
  }

  async function shareBackup(text, name, title) {
    const nav = typeof navigator !== 'undefined' ? navigator : null;
    if (!nav || typeof nav.canShare !== 'function' || typeof nav.share !== 'function') return 'unsupported';
    try {
      const file = new File([text], name, { type: 'application/json' });
      if (!nav.canShare({ files: [file] })) return 'unsupported';
      await nav.share({ files: [file], title: title || 'Mirevol 备份' });
      return 'ok';
    } catch (e) {
      return e && e.name === 'AbortError' ? 'cancel' : 'unsupported';
    }
  }

  function bkFallbackText(text, name) {
    app.openSheet('备份内容',
      '<div class="form"><p class="exp-note">当前环境不能直接保存文件，请长按下面的文本全选复制，粘贴到备忘录或聊天窗口，存成 ' +
      esc(name) + '。</p><label class="fld"><textarea class="exp-copy" readonly rows="10">' + esc(text) + '</textarea></label>' +
      '<div class="form-row"><button class="btn" type="button" data-close>关闭</button></div></div>', 'bk-text');
  }

  MirViews.define('export', {
    uses: ['$', 'bkBuild', 'closeSheet', 'IS_IOS', 'openSheet', 'RT', 'subjectId', 'SUBJECTS', 'toast',
      'wmLine', 'wmMake', 'wmOn', 'wmSet'],
    start(ctx) {
      app = ctx;
      ({ RT, SUBJECTS } = ctx);
      files = MirViews.get('files');
    },
    actions: {
      'bk-export': (el) => exportOpen('backup', el && el.dataset ? el.dataset.k : ''),
      'questions-export': (el) => exportOpen('questions', el && el.dataset ? el.dataset.k : ''),
      'exp-go': () => exportRun(),
      'exp-cancel': () => exportCancel(),
    },
    exportOpen, exportRun, doExport, bkSave, bkDownload, shareBackup, bkFallbackText, bkStamp,
    exportName, questionsFormat,
    exportCtx: () => exportCtx,
  });
})();
