// Adds: none
// Needs: DURABLE, MirViews
/* The notice that the study progress is not reaching the disk (a full disk, a folder that cannot
 * be written): shown once when writing the state or a blob starts failing, and kept on screen
 * until a write works again, which a toast then says. Without the desktop store there is nothing
 * to tell. The page's translation turns both texts to English with the rest. */
(function () {
  'use strict';

  const FAILING_TEXT = '进度没有保存：写入磁盘失败（磁盘可能已满），重启后会丢失最近的答题和设置';
  const WORKING_TEXT = '进度已恢复保存';

  let app;

  function banner() {
    let el = document.getElementById('saveNotice');
    if (!el) {
      el = document.createElement('div');
      el.id = 'saveNotice';
      el.className = 'save-notice';
      el.setAttribute('role', 'alert');
      el.hidden = true;
      document.body.appendChild(el);
    }
    return el;
  }

  function show(ok) {
    const el = banner();
    if (ok) {
      el.hidden = true;
      el.textContent = '';
      app.toast(WORKING_TEXT);
      return;
    }
    el.textContent = FAILING_TEXT;
    el.hidden = false;
  }

  MirViews.define('saveNotice', {
    uses: ['toast'],
    start(ctx) {
      app = ctx;
      if (typeof DURABLE === 'undefined' || !DURABLE.available()) return;
      DURABLE.onSaveHealth((h) => show(h.ok));
      if (!DURABLE.savingWorks()) show(false);
    },
  });
})();
