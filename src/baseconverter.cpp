/*
 * Constructs the converter without a QObject parent, so no parent deletes it.
 */
#include "baseconverter.h"

BaseConverter::BaseConverter()
    : QObject(nullptr)
{
}

BaseConverter::~BaseConverter() = default;
