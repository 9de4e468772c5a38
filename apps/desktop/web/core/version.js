/* Version order shared by the update flow and the market: versions split at ".", "+" and "-",
 * compared segment by segment up to the longer one with a missing segment counting as "0"; two
 * all-digit segments compare as numbers, any other pair as texts by code unit. So 1.10.0 is above
 * 1.9.3, 1.0 equals 1.0.0, and 1.0.0-beta is above 1.0.0. */
(function (root) {
  'use strict';

  const DIGITS = /^\d+$/;

  // Numbers of any length: leading zeros dropped, then the longer one is the greater.
  function compareDigits(a, b) {
    const x = a.replace(/^0+/, ''), y = b.replace(/^0+/, '');
    if (x.length !== y.length) return x.length < y.length ? -1 : 1;
    return x < y ? -1 : (x > y ? 1 : 0);
  }

  function compareVersion(a, b) {
    const pa = String(a == null ? '' : a).split(/[.+-]/);
    const pb = String(b == null ? '' : b).split(/[.+-]/);
    for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
      const x = i < pa.length ? pa[i] : '0';
      const y = i < pb.length ? pb[i] : '0';
      const c = DIGITS.test(x) && DIGITS.test(y) ? compareDigits(x, y) : (x < y ? -1 : (x > y ? 1 : 0));
      if (c) return c;
    }
    return 0;
  }

  root.MirVersion = Object.freeze({ compareVersion });
})(typeof window !== 'undefined' ? window : globalThis);
