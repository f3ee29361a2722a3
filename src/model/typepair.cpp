#include "model/typepair.h"

namespace {

/// The text between the first "(" and the first ")"; a signature that lacks
/// either keeps the rest of its text, as `QString::mid` does with a negative
/// length.
QString argumentText(const QString& signature)
{
    const int open = signature.indexOf(QLatin1Char('('));
    const int close = signature.indexOf(QLatin1Char(')'));
    const QString text = signature.mid(open + 1, close - (open + 1));
    return text.isEmpty() ? QStringLiteral("void") : text;
}

} // namespace

TypePair TypePair::createFromSignatures(const QString& signal, QString slot)
{
    return TypePair(argumentText(signal), argumentText(slot));
}

bool operator<(const TypePair& left, const TypePair& right)
{
    const bool leftInOrder = left.firstType < left.secondType;
    const QString& leftLow = leftInOrder ? left.firstType : left.secondType;
    const QString& leftHigh = leftInOrder ? left.secondType : left.firstType;
    const bool rightInOrder = right.firstType < right.secondType;
    const QString& rightLow = rightInOrder ? right.firstType : right.secondType;
    const QString& rightHigh = rightInOrder ? right.secondType : right.firstType;
    return leftLow < rightLow || (leftLow == rightLow && leftHigh < rightHigh);
}
