// Adds: MirVersion
// Needs: none
/* Version order shared by the update flow and the market. A leading "v" before a digit is no part
 * of the version ("v1.0.0" is 1.0.0), and build metadata, from the first "+", never orders
 * (1.0.8+1 equals 1.0.8). What is left is its release, up to the first "-", and an optional
 * pre-release after it. Releases are compared segment by segment (split at ".") up to the longer
 * one, a missing segment counting as "0"; two all-digit segments compare as numbers, any other pair
 * as texts by code unit. Equal releases: a pre-release is below the release itself, and two
 * pre-releases compare segment by segment (split at "." and "-"). So 1.10.0 is above 1.9.3, 1.0
 * equals 1.0.0, and 1.0.8-rc is below 1.0.8 (a signed beta never replaces the release it leads up
 * to). The shell's update check (update_signature.cpp) keeps the same rule; both are tested
 * against tests/fixtures/version-order.json. */
(function (root) {
  'use strict';

  const DIGITS = /^\d+$/;

  // Numbers of any length: leading zeros dropped, then the longer one is the greater.
  function compareDigits(a, b) {
    const x = a.replace(/^0+/, ''), y = b.replace(/^0+/, '');
    if (x.length !== y.length) return x.length < y.length ? -1 : 1;
    return x < y ? -1 : (x > y ? 1 : 0);
  }

  function compareSegments(a, b, separators) {
    const pa = a.split(separators), pb = b.split(separators);
    for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
      const x = i < pa.length ? pa[i] : '0';
      const y = i < pb.length ? pb[i] : '0';
      const c = DIGITS.test(x) && DIGITS.test(y) ? compareDigits(x, y) : (x < y ? -1 : (x > y ? 1 : 0));
      if (c) return c;
    }
    return 0;
  }

  // [release, pre-release or null], without a leading "v" and without build metadata.
  function splitVersion(v) {
    let text = String(v == null ? '' : v);
    if (/^[vV]\d/.test(text)) text = text.slice(1);
    const plus = text.indexOf('+');
    if (plus >= 0) text = text.slice(0, plus);
    const dash = text.indexOf('-');
    return dash < 0 ? [text, null] : [text.slice(0, dash), text.slice(dash + 1)];
  }

  function compareVersion(a, b) {
    const [ra, pa] = splitVersion(a), [rb, pb] = splitVersion(b);
    const c = compareSegments(ra, rb, /[.]/);
    if (c || pa === pb) return c;
    if (pa === null) return 1;
    if (pb === null) return -1;
    return compareSegments(pa, pb, /[.-]/);
  }

  root.MirVersion = Object.freeze({ compareVersion });
})(typeof window !== 'undefined' ? window : globalThis);
