/*
 * Creates converters with no QObject parent, so none deletes them automatically.
 */
#include "model/baseconverter.h"

BaseConverter::BaseConverter()
    : QObject(nullptr)
{
}

BaseConverter::~BaseConverter() = default;
