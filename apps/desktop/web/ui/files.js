// Adds: none
// Needs: MirBase64, DESKTOP_BRIDGE, DESKTOP_IPC, MirViews
/* File roads shared by the export, backup, import and recording features: a save through the
 * desktop dialog, the share sheet on iOS or a browser download, and base64 bytes and blobs. */
(function () {
  'use strict';

  let app;

  // The engine's own errors speak its English (and differ between engines): words instead.
  const ENGINE_ERRORS = {
    SyntaxError: '内容不是有效的 JSON', RangeError: '内容过大或嵌套过深',
    TypeError: '内容格式不对，无法处理', ReferenceError: '内容格式不对，无法处理',
  };

  function errText(e) {
    if (e instanceof Error && Object.prototype.hasOwnProperty.call(ENGINE_ERRORS, e.name)) return ENGINE_ERRORS[e.name];
    if (e && typeof e === 'object' && e.message) return String(e.message);
    if (e != null && String(e)) return String(e);
    return '未知错误';
  }

  function safeFile(name) {
    const s = name == null || name === '' ? '科目' : String(name);
    return s.replace(/[\\/:*?"<>|]/g, '-');
  }

  function dlText(text, name, mime) {
    const blob = new Blob([text], { type: mime || 'text/plain' });
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 4000);
  }

  // The desktop road: the native save dialog with one filter for the extension, then the command
  // that writes the file. Resolves the chosen path, '' when the user cancelled, or null when there
  // is no desktop road here; rejects when the dialog or the command failed.
  async function desktopSave(text, name, title, ext, cmd) {
    const dialog = DESKTOP_BRIDGE && DESKTOP_BRIDGE.dialog;
    if (!DESKTOP_IPC || !dialog || app.IS_IOS) return null;
    const path = await dialog.save({ title, defaultPath: name, filters: [{ name: String(ext).toUpperCase(), extensions: [ext] }] });
    if (!path) return '';
    await DESKTOP_IPC.invoke(cmd, { path, contents: text });
    return String(path);
  }

  const lastSegment = (path) => String(path).split(/[\\/]/).pop();

  async function expSave(text, name, mime, title, ext) {
    // On the desktop a failed dialog or command is shown: the desktop's web view saves no
    // downloads, so the browser roads would say 已导出 and write nothing.
    let path;
    try {
      path = await desktopSave(text, name, title, ext, 'write_export_file');
    } catch (e) {
      app.toast('导出失败：' + errText(e));
      return;
    }
    if (path === '') return;
    if (path) { app.toast('已保存到 ' + lastSegment(path)); return; }
    if (app.IS_IOS && navigator.share && typeof File === 'function') {
      try {
        const file = new File([text], name, { type: mime });
        if (!navigator.canShare || navigator.canShare({ files: [file] })) {
          await navigator.share({ files: [file], title });
          return;
        }
      } catch (e) {
        if (e && e.name === 'AbortError') return;
      }
    }
    dlText(text, name, mime);
    app.toast('已导出 ' + name);
  }

  function blobToB64(blob) {
    return new Promise((resolve, reject) => {
      const r = new FileReader();
      r.onload = () => { const s = String(r.result); resolve(s.slice(s.indexOf(',') + 1)); };
      r.onerror = () => reject(r.error || new Error('录音读取失败'));
      r.readAsDataURL(blob);
    });
  }

  // Bytes of standard base64 text; throws on text that is not base64.
  const b64Bytes = (b64) => window.MirBase64.decode(b64 == null ? '' : b64);

  function b64ToBlob(b64, mime) {
    return new Blob([b64Bytes(b64)], { type: mime || 'audio/webm' });
  }

  MirViews.define('files', {
    uses: ['IS_IOS', 'toast'],
    start(ctx) { app = ctx; },
    errText, safeFile, dlText, desktopSave, lastSegment, expSave, blobToB64, b64ToBlob, b64Bytes,
  });
})();
