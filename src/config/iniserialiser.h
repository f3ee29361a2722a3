#pragma once

#include "quarn_export.h"

#include <QString>

class EditParameters;
class NamedObject;

/// Stores the parameters of one named parameter set (a device, usually) in
/// an INI file, in the group named after it followed by "_params", and
/// reads them back. Several sets can share one file.
class QUARN_EXPORT IniSerialiser
{
public:
    explicit IniSerialiser(EditParameters* target);

    /// Sets every key of the target's group on the target. A missing file
    /// or group changes nothing.
    void readFrom(QString path);
    /// Writes every parameter's stored text into the target's group; keys
    /// the target does not have and other groups are left as they are.
    void saveTo(QString path);

private:
    /// The group of the target, or an empty text (with a warning) when
    /// there is no target or the target has no name to form one from.
    QString groupName() const;

    EditParameters* m_target = nullptr;
};
