/*
 * Scores one prepared candidate against the search texts, letting each unit of the candidate match
 * as written or by one of its pronunciations. The search texts are added first, since each one
 * merges settings that candidates are prepared with. Then, per candidate, the units are split,
 * their pronunciations gathered or set, and score_all is run. It matches whole alternatives, notes
 * which one served each unit best, and tries a text mixed from those. The text being matched lives
 * in shared members (alt_text_, alt_ranges_, alt_graphemes_, alt_scalars_), so a match has to be
 * credited before the next text is built.
 */
#include "lookup_common/search_and_methods/pronunciation_mapped_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "klib/utils/sequence_tools/graphemes.h"

namespace lookup_common {

// Adds four weighted terms; q and n must be at least 1, as both are divisors. With e = 0, a
// candidate equal to a two-letter search text gets 0.03 for matched letters, 0.02 for the start,
// 0.05 for no gaps and 0.5 + 0.4 for the best group and longest piece, 1.0 in total.
float match_score(const klib::MatchSummary& r, float q, float n, float e) {
  const float x = std::max((n - q) / static_cast<float>(std::max<uint32_t>(r.groups, 1)), 1.0f);
  // Surplus length per group lowers the score slightly: q = 2, n = 34 and one group give x = 32,
  // log2 5, and a scale of 2 x 1.025 = 2.05. The floor of 1 for x keeps the logarithm from going
  // negative.
  const float scale = q * (1.0f + std::log2(x) / 10.0f * 0.05f);
  e = std::min(std::max(e, 0.0f), 1.0f);
  const bool has_e = e > 0;
  const float k_longest = has_e ? 0.25f : 0.4f, k_best = has_e ? 0.3f : 0.5f, k_unit = has_e ? 0.3f : 0.0f;
  const float core = e * k_unit + ((static_cast<float>(r.best_matched) / scale) * k_best +
                                   (static_cast<float>(r.longest) / q) * k_longest);
  // The floor of 2 keeps the logarithm at 1 or more, so spread is never zero. For q = 2 and n = 4
  // it is 6, and a match starting at position 3 gets half of the 0.02.
  const float spread = std::log2(std::max(n / q, 2.0f)) * (q * 3.0f);
  const float start_term = (1.0f - std::min(spread, static_cast<float>(r.first_pos)) / spread) * 0.02f;
  const float gap_limit = std::max(static_cast<float>(r.best_matched), 5.0f) * 3.0f;
  const float gap_mean = (static_cast<float>(r.max_gap) * 2.0f + static_cast<float>(r.total_gap)) / 3.0f;
  const float gap_term = (1.0f - std::min(gap_limit, gap_mean) / gap_limit) * 0.05f;
  const float matched_term = static_cast<float>(r.matched) / n * 0.03f;
  return matched_term + (start_term + (gap_term + core));
}

std::expected<void, klib::SeqMatchErr> add_search_text(PronunciationMappedSearch& s, std::string_view text,
                                                       std::string& buffer) {
  PreparedQuery q = prepare_query(s.request_, text, buffer);
  // The provider has its say before the merge, so that its changes reach the settings in cfg_ too.
  s.provider_->adjust_query(q.text, q.char_map, q.flags);
  s.cfg_.merge(q.flags, q.char_map);
  auto m = klib::GraphemesFuzzyMatcher::build(q.text);
  if (!m) return std::unexpected(m.error());
  s.matchers_.push_back(SearchTextMatcher{std::move(*m), {}});
  return {};
}

PronunciationMappedSearch PronunciationMappedSearch::without_provider() const {
  PronunciationMappedSearch s(request_, {});
  // The merged settings are copied as they stand, including what the provider changed when the
  // texts were added. The matchers are copied with empty work, which score_all fills anew per
  // candidate.
  s.cfg_ = cfg_;
  for (const SearchTextMatcher& m : matchers_) s.matchers_.push_back(SearchTextMatcher{m.matcher, {}});
  return s;
}

// Fills one list per unit, in unit order, and returns the length of the longest: units with one
// and two readings give 2. That number tells score_all how many alternatives to build. The
// prepared text must stay alive across the awaits, as the units are views into it.
klib::Future<size_t> PronunciationMappedSearch::gather_pronunciations(std::string_view prepared) {
  clear_pronunciations();
  size_t max_alternatives = 0;
  for (const UnitRange& u : units_) {
    const std::string_view unit = prepared.substr(u.start, u.end - u.start);
    if (!cache_.get(unit, temp_)) {
      // lookup appends to what it is given, so the readings of the unit before must go first.
      temp_.clear();
      (void)co_await provider_->lookup(unit, temp_);  // what came before an error is kept
      cache_.put(unit, temp_);
    }
    append_pronunciations(temp_);
    max_alternatives = std::max(max_alternatives, temp_.size());
  }
  co_return max_alternatives;
}

// Stands in for gather_pronunciations when the lists are already known. It returns no maximum, so
// the caller has to give score_all the longest list's length itself.
void PronunciationMappedSearch::set_pronunciations(const std::vector<std::vector<std::string>>& per_unit) {
  clear_pronunciations();
  for (const auto& list : per_unit) append_pronunciations(list);
}

klib::Future<void> pronunciation_mapped_search(PronunciationMappedSearch& s, std::string_view prepared) {
  if (s.split_candidate(prepared) == 0 || s.matchers().empty()) co_return;
  const size_t alternatives = co_await s.gather_pronunciations(prepared);
  s.score_all(prepared, alternatives);
}

void PronunciationMappedSearch::score_all(std::string_view prepared, size_t max_alternatives) {
  const size_t n_units = units_.size();
  for (auto& m : matchers_) {
    CandidateWork& w = m.work;
    w.best_credit.assign(n_units, 0.0f);
    w.best_alt.assign(n_units, 0);
    w.best_start_hit.assign(n_units, 0);
    w.saved_result = klib::MatchSummary{};
    w.saved_unit_scores.clear();
    w.saved_score = w.best_alt_score = 0;
    w.best_alt_index = 0;
    w.mapped_wins = false;
    w.as_written.reset();
    w.final_mixed.reset();
    w.best_alt_kept = false;
    w.alt_records.clear();
    w.alt_coverage.clear();
  }
  if (max_alternatives == 0) {
    // No unit has a pronunciation: every text to try is the prepared candidate itself, so one match per
    // search text gives what the alternatives and both mixed texts would.
    build_alternative_text(0, prepared);
    for (size_t i = 0; i < matchers_.size(); ++i) {
      CandidateWork& w = matchers_[i].work;
      // The plain and the final score differ only in the coverage factor: the credits are taken once.
      const klib::MatchResult r = match(i, false, prepared);
      const std::optional<float> plain = credit_match(i, r);
      // This must come before the final score below: conclude_match with the factor reads
      // best_credit, which note_alternative fills from the records credit_match just left.
      note_alternative(w, 0, plain ? conclude_match(i, r, *plain, false, true) : 0.0f);
      w.used.assign(n_units, 0);
      w.initial_only.assign(n_units, 0);
      const float f = plain ? conclude_match(i, r, *plain, true, true) : 0.0f;
      w.mapped_wins = f >= w.best_alt_score;
      scores_[i] = w.mapped_wins ? f : w.best_alt_score;
      w.as_written = r;
    }
    alt_text_.assign(prepared);  // the last text matched, as the mixed texts would have left it
    return;
  }
  // Alternative 0 is the candidate as written; each higher j takes piece j of all units at once.
  // Texts are built once and matched by each search text in turn.
  for (size_t j = 0; j <= max_alternatives; ++j) {
    build_alternative_text(j, prepared);
    for (size_t i = 0; i < matchers_.size(); ++i) {
      CandidateWork& w = matchers_[i].work;
      const klib::MatchResult r = match(i, j > 0, prepared);
      const float s = score_match(i, r, false, true);
      // Compared before note_alternative raises best_alt_score; afterwards this test could no
      // longer succeed. The ranges and graphemes are kept just for j > 0, since alternative 0 uses
      // the units themselves.
      if (s > w.best_alt_score) {
        w.best_alt_pieces.assign(r.pieces.begin(), r.pieces.end());
        if (j > 0) {
          w.best_alt_ranges.assign(alt_ranges_.begin(), alt_ranges_.end());
          w.best_alt_graphemes.assign(alt_graphemes_.begin(), alt_graphemes_.end());
        }
        w.best_alt_kept = true;
      }
      note_alternative(w, j, s);
      // Records lie one alternative after another, n_units apiece: with three units, alternative 2
      // takes entries 6 to 8. The copy further down relies on this layout.
      w.alt_records.insert(w.alt_records.end(), w.unit_records.begin(), w.unit_records.end());
      w.alt_coverage.insert(w.alt_coverage.end(), w.unit_coverage.begin(), w.unit_coverage.end());
    }
  }
  for (size_t i = 0; i < matchers_.size(); ++i) {
    CandidateWork& w = matchers_[i].work;
    // The mixed text's match tells which units its final form keeps; the same text matched as an
    // alternative left the same records.
    if (const std::optional<size_t> j = alternative_as_mixed(w, max_alternatives)) {
      const auto first = static_cast<ptrdiff_t>(*j * n_units), last = first + static_cast<ptrdiff_t>(n_units);
      w.unit_records.assign(w.alt_records.begin() + first, w.alt_records.begin() + last);
      w.unit_coverage.assign(w.alt_coverage.begin() + first, w.alt_coverage.begin() + last);
    } else {
      build_mixed_text(i, prepared, false);
      // Matched only for the records and coverage it leaves. Nothing is saved, so this trial text
      // cannot become the saved result.
      score_candidate(i, true, prepared, false, false);
    }
    w.used.assign(n_units, 0);
    w.initial_only.assign(n_units, 0);
    for (size_t k = 0; k < n_units; ++k) {
      // A reading stays if enough of it matched. "b" in "bei" covers 1/3 x 0.7 + 0.3 = 0.53, so it
      // is used, but being below 0.8 it is cut to its initial. "ng" in "jing" covers 2/4 x 0.7 =
      // 0.35, and that unit goes back to its written form.
      w.used[k] = w.best_alt[k] > 0 && w.unit_coverage[k] >= 0.4f;
      w.initial_only[k] = w.used[k] && w.unit_records[k].start_hit && w.unit_coverage[k] < 0.8f;
    }
    build_mixed_text(i, prepared, true);
    const klib::MatchResult r = match(i, true, prepared);
    w.final_mixed = r;
    const float f = score_match(i, r, true, true);
    // On a tie the final mixed text wins over the best alternative.
    w.mapped_wins = f >= w.best_alt_score;
    scores_[i] = w.mapped_wins ? f : w.best_alt_score;
  }
}

// Must follow the match of alternative j directly, as it reads the unit records that match left. A
// tie in the total score keeps the earlier alternative, so the written form is preferred to an
// equal reading.
void PronunciationMappedSearch::note_alternative(CandidateWork& w, size_t j, float s) {
  if (s > w.best_alt_score) {
    w.best_alt_score = s;
    w.best_alt_index = j;
  }
  // Through pointers: the byte stores could alias the vectors' own fields, which would be read again per unit.
  const CandidateWork::UnitRecord* records = w.unit_records.data();
  float* best_credit = w.best_credit.data();
  uint64_t* best_alt = w.best_alt.data();
  uint8_t* best_start_hit = w.best_start_hit.data();
  for (size_t k = 0, n = units_.size(); k < n; ++k) {
    const float c = records[k].credit;
    const bool h = records[k].start_hit;
    // With equal credit, a match from the start of the unit beats one from its middle; otherwise
    // the earlier alternative stays.
    if (c > best_credit[k] || (c == best_credit[k] && h && !best_start_hit[k])) {
      best_credit[k] = c;
      best_alt[k] = j;
      best_start_hit[k] = h;
    }
  }
}

std::optional<size_t> PronunciationMappedSearch::alternative_as_mixed(const CandidateWork& w,
                                                                      size_t max_alternatives) const {
  for (size_t j = 0; j <= max_alternatives; ++j) {
    bool same = true;
    // Compares the pieces and not the numbers, since two values of j can stand for the same piece
    // of a unit.
    for (size_t k = 0; k < units_.size() && same; ++k) same = piece_index(k, w.best_alt[k]) == piece_index(k, j);
    if (same) return j;
  }
  return std::nullopt;
}

// Piece 0 is the unit as written and piece i is pronunciation i - 1. The view points into the
// prepared text or the stored pronunciations, so it is valid only as long as they are.
std::string_view PronunciationMappedSearch::unit_piece(size_t k, uint64_t j, std::string_view prepared) const {
  const uint64_t index = piece_index(k, j);
  if (index == 0) return prepared.substr(units_[k].start, units_[k].end - units_[k].start);
  return pronunciation(k, index - 1);
}

// Joins one piece per unit and records where each landed: "bei" and "jing" give the ranges 0-3 and
// 3-7. The ranges let a match in the joined text be traced back to units. Any earlier text is
// lost, hence the reset of final_mixed_of_.
template <class PieceOf>
void PronunciationMappedSearch::fill_alt_text(PieceOf&& piece_of) {
  final_mixed_of_ = SIZE_MAX;
  alt_is_units_ = false;
  alt_text_.clear();
  alt_ranges_.clear();
  for (size_t k = 0; k < units_.size(); ++k) {
    const auto start = static_cast<uint32_t>(alt_text_.size());
    alt_text_ += piece_of(k);
    alt_ranges_.push_back(UnitRange{start, static_cast<uint32_t>(alt_text_.size())});
  }
  // Most texts built (readings in Latin letters, Chinese characters) are made only of characters known to be
  // clusters of their own: their clusters and units are taken in one pass, without a segmenter. A text has
  // at most one cluster per byte; the old entries are overwritten, not cleared.
  const size_t size = alt_text_.size();
  alt_graphemes_.resize(std::max(alt_graphemes_.size(), size + 1));
  alt_scalars_.resize(std::max(alt_scalars_.size(), size));
  // Taken after both resizes, which may move the storage; the loop below must not resize before it
  // is done with them.
  uint32_t* const bounds = alt_graphemes_.data();
  uint32_t* const scalars = alt_scalars_.data();
  size_t count = 0;
  for (size_t pos = 0; pos < size;) {
    bounds[count] = static_cast<uint32_t>(pos);
    const char32_t c = klib::next_scalar(alt_text_, pos);
    if (!klib::known_break_other(c)) {
      // Empty scalars no longer fit the number of bounds, which sends match to the grapheme path
      // for this text.
      alt_scalars_.clear();
      klib::grapheme_bounds(alt_text_, alt_graphemes_);
      return;
    }
    scalars[count++] = c;
  }
  bounds[count] = static_cast<uint32_t>(size);
  alt_graphemes_.resize(count + 1);
  alt_scalars_.resize(count);
}

// For j = 0 nothing is joined and alt_text_ keeps its old content, so the match has to be given
// the prepared text. Each unit is one cluster there: "北京" has the bounds 0, 3 and 6.
void PronunciationMappedSearch::build_alternative_text(size_t j, std::string_view prepared) {
  if (j == 0) {
    final_mixed_of_ = SIZE_MAX;
    alt_is_units_ = true;
    alt_ranges_ = units_;
    alt_graphemes_.clear();
    for (const UnitRange& u : units_) alt_graphemes_.push_back(u.start);
    alt_graphemes_.push_back(static_cast<uint32_t>(prepared.size()));
    return;
  }
  fill_alt_text([&](size_t k) { return unit_piece(k, j, prepared); });
}

// Takes each unit's best piece for this one search text, so the result differs between matchers.
// The final mode also reads used and initial_only, which must be set from the first mixed match
// beforehand.
void PronunciationMappedSearch::build_mixed_text(size_t matcher, std::string_view prepared, bool final_mode) {
  const CandidateWork& w = matchers_[matcher].work;
  fill_alt_text([&](size_t k) {
    if (final_mode && !w.used[k]) return unit_piece(k, 0, prepared);
    std::string_view piece = unit_piece(k, w.best_alt[k], prepared);
    if (final_mode && w.initial_only[k] && !piece.empty()) {
      size_t end = 0;
      // Cuts after a whole character and not a byte, because "ü" takes two bytes.
      klib::next_scalar(piece, end);
      piece = piece.substr(0, end);
    }
    return piece;
  });
  // Set last, because fill_alt_text clears it.
  if (final_mode) final_mixed_of_ = matcher;
}

float PronunciationMappedSearch::score_candidate(size_t mi, bool use_alt_text, std::string_view prepared,
                                                 bool with_factor, bool save) {
  return score_match(mi, match(mi, use_alt_text, prepared), with_factor, save);
}

klib::MatchResult PronunciationMappedSearch::match(size_t mi, bool use_alt_text, std::string_view prepared) {
  // The text to match is the one built last, whose grapheme bounds (and often units) are at hand.
  const std::vector<uint32_t>& scalars = use_alt_text ? alt_scalars_ : unit_scalars_;
  // There is one bound more than there are clusters, so this holds when each cluster is a single
  // scalar: "bei" has 3 scalars and 4 bounds. The scalars can then be matched directly, without
  // cutting the text again.
  if (scalars.size() + 1 == alt_graphemes_.size())
    return klib::seq_fuzzy_match(matchers_[mi].matcher.matcher(), scalars);
  return klib::graphemes_match(matchers_[mi].matcher, use_alt_text ? std::string_view(alt_text_) : prepared,
                               alt_graphemes_);
}

float PronunciationMappedSearch::score_match(size_t mi, const klib::MatchResult& r, bool with_factor, bool save) {
  const std::optional<float> plain = credit_match(mi, r);
  return plain ? conclude_match(mi, r, *plain, with_factor, save) : 0.0f;
}

// Returns the score before the coverage factor, and leaves in the work how far each unit was
// matched. The records are reset before the check for a match, so a miss leaves zeros and not the
// values of the text before.
std::optional<float> PronunciationMappedSearch::credit_match(size_t mi, const klib::MatchResult& r) {
  SearchTextMatcher& m = matchers_[mi];
  CandidateWork& w = m.work;
  const size_t n_units = units_.size();
  w.unit_records.clear();
  for (const UnitRange& u : units_) w.unit_records.push_back(CandidateWork::UnitRecord{u, 0.0f, false});
  w.unit_coverage.assign(n_units, 0.0f);
  if (r.kind != klib::MatchKind::Match) return std::nullopt;

  const size_t query_len = m.matcher.matcher().target().size();
  const float q = static_cast<float>(std::max<size_t>(query_len, 1));
  const float n = static_cast<float>(std::max<uint64_t>(r.candidate_len, 1));
  const float s = match_score(r, q, n, r.unit_score);

  w.unit_query_index.assign(n_units, CandidateWork::kNoIndex);
  // In a piece, "query" positions count clusters of the candidate text and "target" positions
  // count those of the search text. The cluster bounds turn the former into the bytes b to c; a
  // position past the end becomes 0 for b and the end of the text for c.
  auto credit_piece = [&](const klib::MatchPiece& p, bool overwrite) {
    const uint64_t len = p.target_end >= p.target_start ? p.target_end - p.target_start : 0;
    const auto& g = alt_graphemes_;
    const bool b_inside = p.query_start < g.size(), c_inside = p.query_start + len < g.size();
    const uint32_t b = b_inside ? g[p.query_start] : 0;
    const uint32_t c = c_inside ? g[p.query_start + len] : (g.empty() ? 0 : g.back());
    if (alt_is_units_) {
      // Cluster i is unit i: the units from the one holding byte b to the first starting at c or later.
      credit_units(w, b_inside ? p.query_start : 0, c_inside ? p.query_start + len : n_units, b, c, p.target_start,
                   overwrite);
      return;
    }
    const auto& ranges = alt_ranges_;
    // Finds the units that touch bytes b to c. For "jing" in "beijing", b = 3 and c = 7: the range
    // 0-3 ends at b and is passed over, so just the second unit is credited.
    const auto first =
        std::upper_bound(ranges.begin(), ranges.end(), b, [](uint32_t v, const UnitRange& r) { return v < r.end; });
    const auto last =
        std::lower_bound(ranges.begin(), ranges.end(), c, [](const UnitRange& r, uint32_t v) { return r.start < v; });
    credit_units(w, static_cast<size_t>(first - ranges.begin()), static_cast<size_t>(last - ranges.begin()), b, c,
                 p.target_start, overwrite);
  };
  // Final pieces go first and set each unit's search text position. Raw pieces may still raise
  // credit and coverage, but fill in a position only where none is set.
  for (const auto& p : r.pieces) credit_piece(p, true);
  // A raw piece that a final piece kept as it was credits nothing new. Both lists run by query position,
  // and the final pieces never share one.
  size_t kept = 0;
  for (const auto& p : r.raw_pieces) {
    while (kept < r.pieces.size() && r.pieces[kept].query_start < p.query_start) ++kept;
    const bool same = kept < r.pieces.size() && r.pieces[kept].query_start == p.query_start &&
                      r.pieces[kept].target_start == p.target_start && r.pieces[kept].target_end == p.target_end;
    if (!same) credit_piece(p, false);
  }
  return s;
}

// Applies the coverage factor if asked and keeps the result if it beats the saved one. It relies
// on the positions credit_match left for the same match, so no other match of this search text may
// come between.
float PronunciationMappedSearch::conclude_match(size_t mi, const klib::MatchResult& r, float plain, bool with_factor,
                                                bool save) {
  SearchTextMatcher& m = matchers_[mi];
  CandidateWork& w = m.work;
  const size_t n_units = units_.size();
  const size_t query_len = m.matcher.matcher().target().size();
  float s = plain;
  if (with_factor) {
    w.query_coverage.assign(query_len, 0.0f);
    for (size_t k = 0; k < n_units; ++k) {
      const uint64_t idx = w.unit_query_index[k];
      // Uses the best credit from the alternatives, not that of the text just matched: a reading
      // cut to "b" would look fully covered, while "b" in "bei" earned 0.4.
      if (idx < query_len) w.query_coverage[idx] = std::max(w.query_coverage[idx], w.best_credit[k]);
    }
    float sum = 0;
    size_t count = 0;
    for (float v : w.query_coverage) {
      if (v > 0) {
        sum += v;
        ++count;
      }
    }
    if (count > 0) {
      const float mean = sum / static_cast<float>(count);
      // A mean of 0.4, as when "bj" finds "bei" and "jing" by their initials, gives a factor of 1
      // - 0.6 x 0.3 = 0.82. Full credit leaves the score unchanged.
      s = s * (1.0f + (1.0f - mean) * -0.3f);
    }
  }
  // Starting from 0 and asking for more than the saved score, this keeps the earliest of equal
  // results and never a zero.
  if (save && s > w.saved_score) {
    w.saved_result = r;
    auto scores = m.matcher.matcher().unit_scores();
    w.saved_unit_scores.assign(scores.begin(), scores.end());
    w.saved_score = s;
  }
  return s;
}

// Credits the units first to last - 1 with the overlap of their ranges and the bytes b to c.
// Values only rise, so several pieces in one unit leave the best of them and are not added up.
void PronunciationMappedSearch::credit_units(CandidateWork& w, size_t first, size_t last, uint32_t b, uint32_t c,
                                             uint64_t t0, bool overwrite) {
  uint64_t i = 0;
  for (size_t k = first; k < last; ++k, ++i) {
    const int64_t g = alt_ranges_[k].start, h = alt_ranges_[k].end;
    const int64_t o = std::min<int64_t>(h, c) - std::max<int64_t>(g, b), l = h - g;
    // Also skips an empty piece, whose length of 0 would be a divisor below.
    if (o <= 0) continue;
    const float fraction = std::min(static_cast<float>(o) / static_cast<float>(l), 1.0f);
    // The first byte of a unit counts 0.4, the rest share 0.6.
    const float credit =
        g < b || l < 2 ? fraction : std::min(0.4f + static_cast<float>(o - 1) * 0.6f / static_cast<float>(l - 1), 1.0f);
    auto& rec = w.unit_records[k];
    if (std::isnan(rec.credit) || credit > rec.credit) rec.credit = credit;
    float cov;
    if (g >= b) {
      rec.start_hit = true;
      cov = std::min(fraction * 0.7f + 0.3f, 1.0f);
    } else {
      cov = fraction * 0.7f;
    }
    w.unit_coverage[k] = std::max(w.unit_coverage[k], cov);
    // The position moves on by one per unit, not per letter: a piece from position 0 over "bei"
    // and "jing" gives them 0 and 1. Near the top of the range it stays at the maximum and does
    // not wrap round to a valid position.
    const uint64_t idx = t0 > std::numeric_limits<uint64_t>::max() - i ? std::numeric_limits<uint64_t>::max() : t0 + i;
    if (overwrite || w.unit_query_index[k] == CandidateWork::kNoIndex) w.unit_query_index[k] = idx;
  }
}

}  // namespace lookup_common
