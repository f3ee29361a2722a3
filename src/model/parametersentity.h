#pragma once

#include "model/caseinsensetivedictionary.h"
#include "model/editparameters.h"
#include "model/namedobject.h"
#include "model/param.h"
#include "quarn_export.h"

#include <QMap>
#include <QPair>
#include <QStringList>

#include <functional>
#include <vector>

/// The ordered, case-insensitively named parameters of one device together
/// with the device's error text.
class QUARN_EXPORT ParametersEntity : public EditParameters, public NamedObject
{
public:
    ParametersEntity();
    ~ParametersEntity() override;

    /// Declares an optional parameter with a default value.
    Param* addParam(const QString& name, const QString& defaultValue, const QStringList& options = QStringList(),
                    bool strict = true, const QMap<QString, QStringList>& enabledConditions = {});
    /// Declares a mandatory parameter: it fails every conversion until a
    /// value is set.
    Param* addParam(const QString& name, const QStringList& options, bool strict = true,
                    const QMap<QString, QStringList>& enabledConditions = {});

    void setParam(QString paramName, QString paramValue) override;
    QList<const Param*> params() const override;
    Param* getParam(QString name) override;

    /// True when the last conversion of every parameter succeeded; appends a
    /// text for each failing parameter to the error text.
    bool paramsOk();

    /// Notes where the settings stand in the file they were read from, so
    /// that the failures of `paramsOk` name the keys as the file writes them
    /// and their places: `entryPlace` is where the entry stands, `places`
    /// where each `written` pair stands, by its index (a pair beyond its end
    /// stands where not known). Warns of a value that matches one of its
    /// parameter's options only in another letter case. A value set later
    /// through `setParam` forgets its place.
    void noteFileSettings(const QList<QPair<QString, QString> >& written, const Param::FilePlace& entryPlace,
                          const std::vector<Param::FilePlace>& places);
    /// As above, with the places as texts ("line L, column C") and `placeOf`
    /// answering for the `written` pair at an index.
    void noteFileSettings(const QList<QPair<QString, QString> >& written, const QString& entryPlace,
                          const std::function<QString(int)>& placeOf);

    virtual void sendParamChanged() {}
    virtual bool error(QString text);
    virtual bool alert(QString text);
    const QString& getError() const { return m_errorText; }

protected:
    /// Parameter order and dictionary together, so a device can be re-created
    /// from another one with the same settings.
    void copyParameters(const ParametersEntity& other);
    void setErrorText(const QString& text) { m_errorText = text; }
    void clearErrorText() { m_errorText.clear(); }

private:
    QString failureText(const Param& param) const;
    /// The key the file writes for the parameter: its name, or the key in
    /// another letter case.
    QString keyAsWritten(const Param& param) const;
    void forgetKeyInOtherCase(const QString& name);

    QStringList m_order;
    CaseInsensetiveDictionary<Param> m_params;
    QString m_errorText;
    Param m_placeholder;
    /// The keys the file writes in another letter case than their
    /// parameters' names; the others are written as named.
    QStringList m_keysInOtherCase;
    Param::FilePlace m_entryPlace;
};
