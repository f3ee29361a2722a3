/*
 * Ranks known names by edit distance to a mistyped one and formats the result for a message. The
 * distance is computed row by row with a limit drawn from the length of the name, so unlike names
 * are given up early.
 */
#include "manager/nearestnames.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

int NearestNames::distance(const QString& from, const QString& to, int limit)
{
    const int n = from.size();
    const int m = to.size();
    // Each edit changes the length by at most one, so the difference in length is a lower bound.
    if (std::abs(n - m) > limit)
        return limit + 1;
    // Three rows of the table suffice: the swap looks two back.
    std::vector<int> before(size_t(m) + 1);
    std::vector<int> previous(size_t(m) + 1);
    std::vector<int> current(size_t(m) + 1);
    for (int j = 0; j <= m; ++j)
        previous[size_t(j)] = j;
    for (int i = 1; i <= n; ++i) {
        current[0] = i;
        int rowBest = current[0];
        for (int j = 1; j <= m; ++j) {
            const int change = from.at(i - 1) == to.at(j - 1) ? 0 : 1;
            int best = std::min({previous[size_t(j)] + 1, current[size_t(j) - 1] + 1, previous[size_t(j) - 1] + change});
            // "form" to "from" costs 1 here, taken from the entry two rows and two columns back,
            // instead of 2 for two changed letters.
            if (i > 1 && j > 1 && from.at(i - 1) == to.at(j - 2) && from.at(i - 2) == to.at(j - 1))
                best = std::min(best, before[size_t(j) - 2] + 1);
            current[size_t(j)] = best;
            rowBest = std::min(rowBest, best);
        }
        // Later rows can't get back under the limit: each step adds to a row's entries or keeps
        // them, and a swap reaching over this row still costs at least limit + 1.
        if (rowBest > limit)
            return limit + 1;
        std::swap(before, previous);
        std::swap(previous, current);
    }
    // After the last exchange the finished row is in `previous`; with an empty `from` that is the
    // starting row, giving m.
    return std::min(previous[size_t(m)], limit + 1);
}

QStringList NearestNames::of(const QString& written, const QStringList& known, int count)
{
    const QString wanted = written.toLower();
    // A third of the name may be mistyped, one letter of a name of three to
    // five; a name shorter is too near to too many.
    const int limit = wanted.size() < 3 ? 0 : std::max(1, int(wanted.size()) / 3);
    std::vector<std::pair<int, int> > found;
    for (int i = 0; i < known.size(); ++i) {
        const int edits = distance(wanted, known.at(i).toLower(), limit);
        if (edits <= limit)
            found.emplace_back(edits, i);
    }
    // Stability keeps names with equal edits in the order of `known`.
    std::stable_sort(found.begin(), found.end(),
                     [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; });
    QStringList names;
    for (const auto& candidate : found) {
        const QString& name = known.at(candidate.second);
        // A name listed twice in `known` takes up one place of `count`.
        if (names.size() < count && !names.contains(name))
            names.append(name);
    }
    return names;
}

QString NearestNames::quoted(const QStringList& names)
{
    QStringList texts;
    texts.reserve(names.size());
    for (const QString& name : names)
        texts.append(QLatin1Char('"') + name + QLatin1Char('"'));
    return texts.join(QStringLiteral(" or "));
}
