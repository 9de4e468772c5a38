/* The English of the learning material, mock papers, notes, highlighter and content editing: exact pairs by where they show, and the patterns for their texts
 * with numbers or names in them. */
(function (root) {
  'use strict';

  Object.assign(root.MIR_I18N_PAIRS = root.MIR_I18N_PAIRS || {}, {
  });

  Object.assign(root.MIR_I18N_PATTERNS = root.MIR_I18N_PATTERNS || {}, {
  });
})(typeof window !== 'undefined' ? window : globalThis);
