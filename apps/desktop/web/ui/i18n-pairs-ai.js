/* The English of the AI settings, the subject wizard, AI exam items, the tutor, the study plan and photo-to-question: exact pairs by where they show, and the patterns for their texts
 * with numbers or names in them. */
(function (root) {
  'use strict';

  Object.assign(root.MIR_I18N_PAIRS = root.MIR_I18N_PAIRS || {}, {
  });

  Object.assign(root.MIR_I18N_PATTERNS = root.MIR_I18N_PATTERNS || {}, {
  });
})(typeof window !== 'undefined' ? window : globalThis);
