#include "lookup_common/gui/pron_matcher.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "klib/utils/sequence_tools/graphemes.h"

namespace lookup_common {
namespace {

size_t search_text_len(PronunciationMappedSearch& s) {
  return s.matchers().empty() ? 0 : s.matchers().front().matcher.matcher().target().size();
}

}  // namespace

PronSearcher::PronSearcher(PronunciationMappedSearch search) : search_(std::move(search)) {
  const size_t len = search_text_len(search_);
  best_unit_scores_.assign(len, 0.0f);
  min_longest_ = len > 10 ? 3 : 2;
  if (search_.matchers().size() == 1) bound_.emplace(search_.matchers().front().matcher.matcher().target());
}

klib::Future<float> PronSearcher::judge(std::string_view source) {
  return judge(source, normalize_text(search_.cfg(), source, prepared_));
}

klib::Future<float> PronSearcher::judge(std::string_view source, std::string_view prepared) {
  start_candidate(prepared);
  if (!search_.units().empty() && !search_.matchers().empty()) {
    const size_t alternatives = co_await search_.gather_pronunciations(prepared);
    if (alternatives == 0 && search_.matchers().size() == 1) co_return judge_as_written(source, prepared, true, false);
    score_unless_bounded(prepared, alternatives);
  }
  co_return conclude(source, prepared);
}

void PronSearcher::start_candidate(std::string_view prepared) {
  rated_ = false;
  search_.scores().assign(search_.matchers().size(), 0.0f);
  search_.split_candidate(prepared);
}

void PronSearcher::score_unless_bounded(std::string_view prepared, size_t alternatives) {
  // A candidate that cannot be a hit keeps the scores 0 and needs none of its matches.
  if (!bound_ || bound_->may_hit(search_, prepared)) search_.score_all(prepared, alternatives);
}

float PronSearcher::conclude(std::string_view source, std::string_view prepared, bool same_offsets) {
  take_scores();
  if (wants_highlight()) {
    // The search just ran on this candidate; running it again would rebuild the same work data.
    collect_ranges(source, prepared, same_offsets);
  } else {
    highlight_.clear();
  }
  return finish();
}

klib::Future<void> PronSearcher::run_search(std::string_view prepared) {
  search_.scores().assign(search_.matchers().size(), 0.0f);
  co_await pronunciation_mapped_search(search_, prepared);
}

klib::Future<float> PronSearcher::rate(std::string_view source) {
  return rate_prepared(normalize_text(search_.cfg(), source, prepared_));
}

klib::Future<float> PronSearcher::rate_prepared(std::string_view prepared) {
  rated_ = false;
  co_await run_search(prepared);
  co_return take_scores();
}

float PronSearcher::take_scores() {
  best_ = 0;
  for (float s : search_.scores()) {
    if (!std::isnan(s)) best_ = std::max(best_, s);
  }
  if (best_ <= 0 || search_.matchers().empty()) return best_;
  const CandidateWork& w = search_.matchers().front().work;
  const float s = w.saved_score;
  if (s <= 0) return best_;
  rated_ = true;
  const size_t shared = std::min(best_unit_scores_.size(), w.saved_unit_scores.size());
  for (size_t i = 0; i < shared; ++i) {
    float& b = best_unit_scores_[i];
    if (std::isnan(b) || w.saved_unit_scores[i] > b) b = w.saved_unit_scores[i];
  }
  if (record_result_.kind == klib::MatchKind::NoMatch || s > record_score_) {
    record_result_ = w.saved_result;
    record_candidate_len_ = w.saved_result.candidate_len;
    record_query_len_ = search_text_len(search_);
    record_score_ = s;
  }
  return best_;
}

bool PronSearcher::wants_highlight() const {
  return rated_ && (best_ >= 0.5f || search_.matchers().front().work.saved_result.longest >= min_longest_);
}

bool keep_strong_groups(std::vector<klib::MatchPiece>& pieces) {
  struct Run {
    uint32_t group;
    float effective;
  };
  thread_local std::vector<Run> runs;  // scratch, as every hit comes here
  thread_local std::vector<uint32_t> strong;
  runs.clear();
  strong.clear();
  for (size_t i = 0; i < pieces.size();) {
    size_t end = i;
    uint16_t longest = 0, total = 0;
    uint32_t gaps = 0;
    for (; end < pieces.size() && pieces[end].group == pieces[i].group; ++end) {
      const uint16_t len = pieces[end].len();
      longest = std::max(longest, len);
      total = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{total} + len, 0xFFFF));
      if (end == i) continue;
      const auto& prev = pieces[end - 1];
      const uint64_t prev_end = prev.query_start + prev.len();
      if (pieces[end].query_start > prev_end) {
        const uint64_t gap = pieces[end].query_start - prev_end;
        if (gap > std::numeric_limits<uint32_t>::max()) return false;
        gaps = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{gaps} + gap, std::numeric_limits<uint32_t>::max()));
      }
    }
    const float t = total;
    runs.push_back(Run{pieces[i].group, std::max(t - std::min(static_cast<float>(gaps) * 0.5f, t - longest), 0.0f)});
    i = end;
  }
  float top = 0;
  for (const Run& r : runs) top = std::max(top, r.effective);
  const float e = std::max(std::trunc(top), 1.0f);
  const float threshold = std::max(1.73718f * std::log(e), 1.0f);
  for (const Run& r : runs) {
    if (r.effective >= threshold) strong.push_back(r.group);
  }
  std::erase_if(pieces, [&](const klib::MatchPiece& p) {
    return std::find(strong.begin(), strong.end(), p.group) == strong.end();
  });
  return true;
}

klib::Future<void> PronSearcher::collect_highlight(std::string_view source) {
  const std::string_view prepared = normalize_text(search_.cfg(), source, prepared_);
  co_await run_search(prepared);
  // Matches the winning texts again rather than taking the matches the search kept, so that this path
  // checks the one `judge` takes.
  for (SearchTextMatcher& m : search_.matchers()) {
    m.work.as_written.reset();
    m.work.final_mixed.reset();
    m.work.best_alt_kept = false;
  }
  collect_ranges(source, prepared, false);
}

bool same_offsets_as_source(const SearchCfg& cfg, std::string_view source, std::string_view prepared,
                            std::vector<uint32_t>& scratch) {
  if (prepared.size() != source.size()) return false;
  scratch.clear();
  normalize_offsets(cfg, source, scratch);
  for (size_t pos = 0; pos < prepared.size();) {
    if (scratch[pos] != pos) return false;
    klib::next_scalar(prepared, pos);
  }
  return true;
}

bool PronSearcher::map_offsets(std::string_view source, std::string_view prepared, bool same_offsets) {
  offsets_.clear();
  // Every ASCII character gives at least one byte: as many bytes as characters means one each. Then a unit's
  // bytes are the same in both texts and no offset table is needed.
  const bool same =
      same_offsets || (prepared.size() == source.size() && std::all_of(source.begin(), source.end(), [](char c) {
                         return static_cast<unsigned char>(c) < 0x80;
                       }));
  if (!same) normalize_offsets(search_.cfg(), source, offsets_);
  return same;
}

void PronSearcher::collect_ranges(std::string_view source, std::string_view prepared, bool same_offsets) {
  const bool same = map_offsets(source, prepared, same_offsets);
  highlight_.clear();
  for (size_t i = 0; i < search_.matchers().size(); ++i) {
    SearchTextMatcher& m = search_.matchers()[i];
    // The match of the text that won for this search text. Without pronunciations every text tried was
    // the candidate as written, whose units are its clusters; the final mixed text was the matcher's last
    // match, and the search may hold that text still; the best alternative's pieces were kept, with the
    // unit ranges and cluster starts of its text. Other texts are matched again.
    bool mapped = true;
    klib::MatchResult r;
    const CandidateWork* kept = nullptr;  // the best alternative's
    if (m.work.as_written) {
      mapped = false;
      r = *m.work.as_written;
    } else if (m.work.mapped_wins && m.work.final_mixed) {
      if (!search_.holds_final_mixed(i)) search_.build_mixed_text(i, prepared, true);
      r = *m.work.final_mixed;
    } else if (!m.work.mapped_wins && m.work.best_alt_kept) {
      mapped = m.work.best_alt_index > 0;
      r.kind = klib::MatchKind::Match;
      r.pieces = m.work.best_alt_pieces;
      kept = &m.work;
    } else {
      if (m.work.mapped_wins) {
        search_.build_mixed_text(i, prepared, true);
      } else if (m.work.best_alt_index > 0) {
        search_.build_alternative_text(m.work.best_alt_index, prepared);
      } else {
        mapped = false;
      }
      r = klib::graphemes_match(m.matcher, mapped ? search_.alt_text() : prepared);
    }
    if (r.kind != klib::MatchKind::Match) continue;
    const bool added = kept ? add_ranges(r.pieces, mapped, same, kept->best_alt_ranges, kept->best_alt_graphemes)
                            : add_ranges(r.pieces, mapped, same, search_.alt_ranges(), search_.alt_graphemes());
    if (!added) return;
  }
}

bool PronSearcher::add_ranges(std::span<const klib::MatchPiece> pieces, bool mapped, bool same,
                              std::span<const UnitRange> alt_ranges, std::span<const uint32_t> graphemes) {
  pieces_.assign(pieces.begin(), pieces.end());
  if (!keep_strong_groups(pieces_)) {
    highlight_.clear();
    return false;
  }
  collected_.clear();
  const auto& units = search_.units();
  auto add_unit = [&](size_t k) {
    collected_.push_back(same ? ByteRange{units[k].start, units[k].end}
                              : ByteRange{offsets_[units[k].start], offsets_[units[k].end]});
  };
  for (const klib::MatchPiece& p : pieces_) {
    const uint64_t len = p.len();
    if (!mapped) {
      const uint64_t end = std::min<uint64_t>(p.query_start + len, units.size());
      if (same && p.query_start < end) {
        // The units follow one another in the source: one range for the piece's run of them.
        collected_.push_back(ByteRange{units[p.query_start].start, units[end - 1].end});
        continue;
      }
      for (uint64_t k = p.query_start; k < end; ++k) add_unit(k);
      continue;
    }
    const uint32_t b = p.query_start < graphemes.size() ? graphemes[p.query_start] : 0;
    const uint32_t c = p.query_start + len < graphemes.size() ? graphemes[p.query_start + len]
                                                              : (graphemes.empty() ? 0 : graphemes.back());
    auto first = std::upper_bound(alt_ranges.begin(), alt_ranges.end(), b,
                                  [](uint32_t v, const UnitRange& u) { return v < u.end; });
    auto last = std::lower_bound(alt_ranges.begin(), alt_ranges.end(), c,
                                 [](const UnitRange& u, uint32_t v) { return u.start < v; });
    for (auto it = first; it < last; ++it) add_unit(static_cast<size_t>(it - alt_ranges.begin()));
  }
  // Pieces come in query order, which need not be the order of the source text unless the matched text is
  // the candidate's own units at their own bytes.
  if (mapped || !same)
    std::sort(collected_.begin(), collected_.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  merge_ranges(highlight_, collected_);
  return true;
}

float PronSearcher::judge_as_written(std::string_view source, std::string_view prepared, bool check_bound,
                                     bool same_offsets) {
  // What `score_all`, `take_scores`, the highlight and `finish` give when the only text tried is the
  // candidate as written. The coverage factor only lowers a score (the mean credit is at most 1), so the
  // plain score of the one match is the best score and the match itself is the record: the units' credits,
  // which feed only that factor, are not needed. The record's unit score, the mean of the search text's
  // unit scores, is the match's own, so its final score is the plain one too.
  highlight_.clear();
  if (check_bound && bound_ && !bound_->may_hit(search_, prepared)) return 0;
  klib::GraphemesFuzzyMatcher& m = search_.matchers().front().matcher;
  klib::MatchResult r;
  if (search_.unit_scalars().size() == search_.units().size()) {
    // Every cluster is one scalar, which is the unit the matcher takes for it.
    r = klib::seq_fuzzy_match(m.matcher(), search_.unit_scalars());
  } else {
    unit_bounds_.clear();
    for (const UnitRange& u : search_.units()) unit_bounds_.push_back(u.start);
    unit_bounds_.push_back(static_cast<uint32_t>(prepared.size()));
    r = klib::graphemes_match(m, prepared, unit_bounds_);
  }
  if (r.kind != klib::MatchKind::Match) return 0;
  const float q = static_cast<float>(std::max<size_t>(search_text_len(search_), 1));
  const float n = static_cast<float>(std::max<uint64_t>(r.candidate_len, 1));
  const float s = match_score(r, q, n, r.unit_score);
  if (!(s > 0) || (s < 0.5f && r.longest < min_longest_)) return 0;
  add_ranges(r.pieces, false, map_offsets(source, prepared, same_offsets));
  return s;
}

float PronSearcher::finish() {
  float score = 0;
  if (record_result_.kind != klib::MatchKind::NoMatch) {
    float sum = 0;
    for (float v : best_unit_scores_) sum += v;
    const float e = best_unit_scores_.empty() ? 0.0f : sum / static_cast<float>(best_unit_scores_.size());
    const float q = static_cast<float>(std::max<uint64_t>(record_query_len_, 1));
    const float n = static_cast<float>(std::max<uint64_t>(record_candidate_len_, 1));
    const float s = match_score(record_result_, q, n, e);
    if (s >= 0.5f || record_result_.longest >= min_longest_) score = s;
  }
  std::fill(best_unit_scores_.begin(), best_unit_scores_.end(), 0.0f);
  record_result_ = klib::MatchSummary{};
  return score;
}

}  // namespace lookup_common
