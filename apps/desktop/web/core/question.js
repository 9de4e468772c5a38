// Adds: MirQuestion
// Needs: none
/* MirQuestion: named reads of a BankQuestion, the nine-value array that banks store, snapshots
 * carry and the agent writes, so code says which field it reads and the stored array stays as it
 * is. Each read returns the stored value untouched: callers keep their own fallbacks (a missing
 * type label counts as "单选", a missing analysis as empty). */
(function (root) {
  'use strict';

  // Answers are compared as their letters, upper-cased and sorted: "ba", "A B" and "AB" agree.
  function normalizeAnswer(v) {
    const letters = String(v == null ? '' : v).toUpperCase().replace(/[^A-Z]/g, '');
    return letters.split('').sort().join('');
  }

  const answer = (q) => q[6];

  root.MirQuestion = Object.freeze({
    // Integer for agent-built and library banks, text for user-added and imported questions.
    id: (q) => q[0],
    // The id as text: answers, favourites, review records and notes are keyed by it, so 123 and
    // "123" name the same question.
    key: (q) => String(q[0]),
    chapter: (q) => q[1],
    section: (q) => q[2],
    stem: (q) => q[3],
    // Kept, edited and exported, shown by no view.
    material: (q) => q[4],
    // Rich texts, the i-th carrying the letter A + i.
    options: (q) => q[5],
    // Letters as stored; compare them only after normalizeAnswer.
    answer,
    analysis: (q) => q[7],
    // "单选", "多选" or "判断".
    type: (q) => q[8],
    normalizeAnswer,
    // The one rule for "is this answer right": the given letters are the stored answer's.
    isRightAnswer: (q, given) => normalizeAnswer(given) === normalizeAnswer(answer(q)),
  });
})(window);
