/*
 * Keeps the constants of pipe and material, the latest speed and density and the time of the last
 * counted update, from which the input slots and a periodic timer produce the output signals. The
 * three calc methods can be called directly and change no state. Production is emitted only
 * between a successful initialise() and deinitialise().
 */
#pragma once

#include "model/basedevice.h"
#include "model/devicecategories.h"
#include "quarn_export.h"

#include <QtGlobal>

#include <functional>
#include <memory>

class ScheduledTimer;

/// The production of solid material in a slurry pipeline from flow speed and
/// mixture density, integrated over the time between updates.
class QUARN_EXPORT SlurryDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(SlurryDevice)
public:
    /// Milliseconds on a monotonic clock; only differences matter.
    using Clock = std::function<qint64()>;

    SlurryDevice();
    // Defined in the source file, where ScheduledTimer is a complete type, as the std::unique_ptr
    // member requires.
    ~SlurryDevice() override;

    bool initialise() override;
    void deinitialise() override;

    /// Replaces the clock, so that a caller can set the intervals of the integration.
    void setClock(Clock clock);

    double calcProductivity(double speed, double density) const;
    double calcSpeed(double productivity, double density) const;
    double calcDensity(double productivity, double speed) const;

    double getSpeed() const { return m_speed; }
    double getDensity() const { return m_density; }
    // The rate of the last counted update in m³/s; a new input shows here only once more than 50
    // ms have passed since that update.
    double getProductivity() const { return m_productivity; }
    double getCoeff1() const { return m_coeff1; }
    double getCoeff2() const { return m_coeff2; }
    /// In metres.
    double getRadius() const { return m_radius; }
    double getMaterialDensity() const { return m_materialDensity; }
    double getMaterialPorosity() const { return m_materialPorosity; }

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categorySensors); }

public slots:
    void inputSpeed(double value);
    void inputDensity(double value);
    void addProductivity();
    void resetSession();
    void setMaterialPorosity(double value);
    void setMaterialDensity(double value);

signals:
    // The volume in m³ added since the previous counted update, not a running total; the next
    // signal gives its mass.
    void newProductivity(double value);
    void newProductivityKg(double value);
    void productivityM3Min(double value);
    void productivityM3Hr(double value);
    void speedChanged(double value);
    void densityChanged(double value);
    void sessionResetRequested();

private:
    double materialFactor() const { return materialFactor(m_materialDensity, m_materialPorosity); }
    double materialFactor(double materialDensity, double porosity) const;
    double area() const;

    Clock m_clock;
    std::unique_ptr<ScheduledTimer> m_timer;
    double m_coeff1 = 0.9;
    double m_coeff2 = 1.1;
    double m_radius = 0.5;
    double m_waterDensity = 1000;
    double m_materialDensity = 2600;
    double m_materialPorosity = 0.3;
    bool m_oldMode = false;
    double m_speed = 0;
    double m_density = 0;
    double m_productivity = 0;
    // False until initialise() and after deinitialise(); while it is false, m_lastUpdate is not
    // used and nothing is integrated.
    bool m_hasLastUpdate = false;
    qint64 m_lastUpdate = 0;
};
