#include "network/networkdevicemanager.h"

#include "network/remotedevicemanager.h"

#include <QElapsedTimer>
#include <QTimer>

#include <utility>

QString NetworkDeviceManager::stateText(int state)
{
    // Made once for each state a device has, so that the notice of a state
    // change allocates nothing in the manager's thread.
    static const QStringList texts = [] {
        QStringList made;
        for (int value = 0; value <= BaseDevice::Failed; ++value)
            made.append(QString::number(value));
        return made;
    }();
    return state >= 0 && state < texts.size() ? texts.at(state) : QString::number(state);
}

void NetworkDeviceManager::welcome(RemoteDeviceManager* link, AfterWelcome then)
{
    keepWelcome();
    if (awaitsWelcome(link)) {
        m_welcomesWaiting.append(WelcomeRequest{link, std::move(then)});
        return;
    }
    // Peers that link soon after one another get the runs made for the
    // first: a welcome then costs this thread one request per run.
    if (m_welcome) {
        for (const auto& run : *m_welcome)
            link->sendRun(run);
        then();
        return;
    }
    // A link may join the welcome being made while it is still whole: it
    // gets the runs made so far, and the rest as they are made.
    if (m_making && m_making->whole) {
        for (const auto& run : m_making->runs)
            link->sendRun(run);
        m_making->requests.append(WelcomeRequest{link, std::move(then)});
        return;
    }
    m_welcomesWaiting.append(WelcomeRequest{link, std::move(then)});
    if (!m_making)
        startWelcome();
}

bool NetworkDeviceManager::awaitsWelcome(const RemoteDeviceManager* link) const
{
    const auto forLink = [link](const WelcomeRequest& request) { return request.link == link; };
    return (m_making && std::any_of(m_making->requests.cbegin(), m_making->requests.cend(), forLink))
        || std::any_of(m_welcomesWaiting.cbegin(), m_welcomesWaiting.cend(), forLink);
}

void NetworkDeviceManager::startWelcome()
{
    m_making = std::make_unique<WelcomeInMaking>();
    // Only this manager's own devices: a peer learns of a third manager's
    // devices from that manager itself.
    m_making->devices = localDevices();
    // Each link once: a second welcome to a link waits for the next.
    const QList<WelcomeRequest> waiting = std::exchange(m_welcomesWaiting, {});
    for (const WelcomeRequest& request : waiting) {
        if (awaitsWelcome(request.link))
            m_welcomesWaiting.append(request);
        else
            m_making->requests.append(request);
    }
    m_welcomeStep->start();
}

void NetworkDeviceManager::makeWelcome()
{
    if (!m_making)
        return;
    using Request = LinkOutbox::Request;
    WelcomeInMaking& making = *m_making;
    // A description read from a device in another thread waits for that
    // thread: a slice is measured, not counted in devices.
    QElapsedTimer slice;
    slice.start();
    LinkOutbox::Batch requests;
    while (making.next < making.devices.size() && slice.elapsed() < welcomeSliceMs) {
        const QString& device = making.devices.at(making.next++);
        // Gone or renamed since the welcome began: its peers were told.
        if (!getDeviceProxy(device))
            continue;
        const QString key = device.toLower();
        auto known = m_described.find(key);
        if (known == m_described.end() || known->name != device)
            known = m_described.insert(key, Described{device, describing(device), stateText(getDeviceState(device))});
        Request description = Request::of(Request::Kind::Description);
        description.key = QStringLiteral("devicechanged");
        description.description = known->description;
        requests.push_back(std::move(description));
        Request state = Request::of(Request::Kind::Notice);
        state.key = QStringLiteral("devicestatechanged");
        state.first = device;
        state.second = known->state;
        requests.push_back(std::move(state));
        making.described.insert(key);
    }
    if (!requests.empty()) {
        const auto run = std::make_shared<const LinkOutbox::SharedRun>(std::move(requests));
        making.runs.push_back(run);
        for (const WelcomeRequest& request : qAsConst(making.requests))
            request.link->sendRun(run);
    }
    if (making.next < making.devices.size()) {
        m_welcomeStep->start();
        return;
    }

    const std::unique_ptr<WelcomeInMaking> made = std::move(m_making);
    if (made->whole)
        m_welcome = std::make_shared<const WelcomeRuns>(made->runs);
    keepWelcome();
    // What follows may ask for further welcomes: they are served from the
    // runs just made, or begin the next welcome.
    for (const WelcomeRequest& request : made->requests) {
        if (m_links.contains(request.link))
            request.then();
    }
    const QList<WelcomeRequest> waiting = std::exchange(m_welcomesWaiting, {});
    for (const WelcomeRequest& request : waiting) {
        if (m_links.contains(request.link))
            welcome(request.link, request.then);
    }
}

void NetworkDeviceManager::keepWelcome()
{
    // Kept for the peers that link soon after; a host that no peer has
    // linked to for a while holds no second copy of its devices.
    if (!m_welcomeKept) {
        m_welcomeKept = new QTimer(this);
        m_welcomeKept->setSingleShot(true);
        m_welcomeKept->setInterval(welcomeKeptMs);
        connect(m_welcomeKept, &QTimer::timeout, this, [this] {
            if (m_making)
                keepWelcome();
            else
                forgetDescriptions();
        });
    }
    m_welcomeKept->start();
}

void NetworkDeviceManager::forgetDescription(const QString& plainName)
{
    m_welcome.reset();
    const QString key = plainName.toLower();
    if (!m_answers.isEmpty())
        m_answers.remove(key);
    if (m_making && m_making->described.contains(key))
        m_making->whole = false;
    if (m_described.isEmpty())
        return;
    if (!m_described.remove(key)) {
        m_described.clear();
        if (m_making && !m_making->described.isEmpty())
            m_making->whole = false;
    }
}

void NetworkDeviceManager::forgetDescriptions()
{
    m_welcome.reset();
    m_described.clear();
    m_answers.clear();
    // The devices it goes over are no longer those there are.
    if (m_making)
        m_making->whole = false;
}

bool NetworkDeviceManager::isLoading() const
{
    return !isInitialised() && !m_pendingDevices.isEmpty();
}

void NetworkDeviceManager::welcomeAfterLoading()
{
    // A load places devices in threads and rewrites them without a notice
    // for each: they are all described afresh, and the changes noted before
    // are in the welcome. Those that answered were described as they
    // answered, after all of that, and have not changed since.
    QHash<QString, Described> answered = std::exchange(m_answers, {});
    forgetDescriptions();
    m_described = std::move(answered);
    m_descriptionTimer->stop();
    m_changedDescriptions.clear();
    m_changedOrder.clear();
    const QList<QPair<QString, bool>> answers = std::exchange(m_answersWhileLoading, {});
    if (m_peers.isEmpty())
        return;
    using Request = LinkOutbox::Request;
    LinkOutbox::Batch notices;
    notices.reserve(std::size_t(answers.size()));
    for (const auto& answer : answers) {
        Request notice = Request::of(Request::Kind::Notice);
        notice.key = QStringLiteral("deviceinitialised");
        notice.first = answer.first;
        notice.second = answer.second ? QStringLiteral("1") : QStringLiteral("0");
        notices.push_back(std::move(notice));
    }
    const auto initialised =
        notices.empty() ? nullptr : std::make_shared<const LinkOutbox::SharedRun>(std::move(notices));
    for (const QPointer<RemoteDeviceManager>& peer : qAsConst(m_peers)) {
        if (!peer)
            continue;
        RemoteDeviceManager* const link = peer.data();
        welcome(link, [link, initialised] {
            if (initialised)
                link->sendRun(initialised);
        });
    }
}

void NetworkDeviceManager::keepAnswer(const QString& plainName, const std::shared_ptr<const DeviceSnapshot>& description)
{
    if (!description || description->name().compare(plainName, Qt::CaseInsensitive) != 0)
        return;
    // Read from here, each of many devices' descriptions would wait for the
    // thread that holds it, one at a time, before a late peer got any.
    const std::shared_ptr<const DeviceSnapshot> sent = asSentToPeers(description);
    Described entry{sent->name(), sent, stateText(getDeviceState(sent->name()))};
    entry.stateToCome = true;
    m_answers.insert(plainName.toLower(), std::move(entry));
}

bool NetworkDeviceManager::isStateOfAnswer(const QString& plainName, int state)
{
    if (m_answers.isEmpty() && m_described.isEmpty())
        return false;
    const QString key = plainName.toLower();
    const auto in = [&key](QHash<QString, Described>& table) {
        const auto found = table.find(key);
        return found == table.end() ? nullptr : &found.value();
    };
    // The last device's notice comes once the welcome at the end began.
    Described* entry = in(m_answers);
    if (!entry)
        entry = in(m_described);
    // A device tells its state right after its answer, which was read in it.
    if (!entry || !entry->stateToCome)
        return false;
    entry->stateToCome = false;
    entry->state = stateText(state);
    return true;
}
