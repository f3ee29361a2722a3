/*
 * These are inline constants, so files including this header share one string object per name. In
 * such a file, ordinary namespace-scope objects defined after the include can use the names in
 * their own initialisers, because these are initialised first.
 */
#pragma once

#include <QString>

// The names under which the registry lists device types.
inline const QString categoryGeneral = QStringLiteral("General");
inline const QString categorySystem = QStringLiteral("system");
inline const QString categoryConverters = QStringLiteral("converters");
inline const QString categoryDataProcessing = QStringLiteral("dataProcessing");
// Letter case is part of the text, and QString's `==` is case-sensitive: "IO" and "General" carry
// capitals where "system" has none, so compare against the constants rather than retyped literals.
inline const QString categoryIO = QStringLiteral("IO");
inline const QString categorySensors = QStringLiteral("sensors");
inline const QString categoryBus = QStringLiteral("bus");
inline const QString categoryFilesystem = QStringLiteral("filesystem");
inline const QString categoryFilters = QStringLiteral("filters");
inline const QString categoryMaths = QStringLiteral("maths");
inline const QString categoryAlgorithms = QStringLiteral("algorithms");
inline const QString categoryDebug = QStringLiteral("debug");
inline const QString categoryLogic = QStringLiteral("logic");
inline const QString categoryString = QStringLiteral("string");
inline const QString categoryNetwork = QStringLiteral("network");
inline const QString categoryArray = QStringLiteral("array");
inline const QString categoryAudio = QStringLiteral("audio");
inline const QString categoryConstant = QStringLiteral("constant");
inline const QString categoryRos = QStringLiteral("ros");
/// The group of a type that names none.
inline const QString defaultCategory = QStringLiteral("General");
