#include "help/helppaneviewcontroller.h"

#include "help/ostrelchatviewcontroller.h"
#include "help/ostrelhelprow.h"
#include "pages/ostrelpageviewcontroller.h"
#include "pages/ostrelpolicyviewcontroller.h"
#include "pages/ostrelsheet.h"
#include "platform/appconfig.h"
#include "platform/bundleinfo.h"
#include "platform/workspace.h"
#include "session/sessionmanager.h"
#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSysInfo>
#include <QVBoxLayout>

namespace {

QString lineHtml(const QString &line, bool last)
{
    // 3 points between wrapped lines, 6 between the answer's lines.
    return QStringLiteral(
               "<p style='margin:0 0 %1px 0; -qt-line-height-type:line-distance; line-height:3px'>%2</p>")
        .arg(last ? 0 : 6)
        .arg(line.toHtmlEscaped());
}

} // namespace

HelpPaneViewController::HelpPaneViewController(SessionManager *session, QWidget *parent)
    : OstrelFlippedView(parent), m_session(session)
{
    setObjectName(QStringLiteral("HelpPaneViewController"));
    resize(812, 680);
    setBackground(OstrelTheme::screen());

    m_scroll = new QScrollArea(this);
    // Tab goes from control to control and the column follows; the area itself is no stop.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);

    auto *document = new OstrelFlippedView;
    document->setObjectName(QStringLiteral("helpDocument"));
    m_column = new QVBoxLayout(document);
    m_column->setContentsMargins(36, 44, 36, 36);
    m_column->setSpacing(0);
    m_scroll->setWidget(document);
    document->setAutoFillBackground(false);
    build();
    m_column->addStretch(1);
    m_scroll->setGeometry(rect());
}

HelpPaneViewController::~HelpPaneViewController()
{
    if (m_sheet)
        m_sheet->close();
}

QList<HelpPaneViewController::Question> HelpPaneViewController::questions(const QString &websiteDomain)
{
    return {
        {QStringLiteral("I can't get connected"),
         QStringLiteral(
             "Most connection failures come down to another VPN app or a network that blocks VPN traffic."),
         {QStringLiteral("Quit any other VPN app first. macOS runs only one VPN at a time."),
          QStringLiteral("In Account › Protocol, choose Automatic and connect again."),
          QStringLiteral(
              "Still failing? Choose OpenVPN. It gets through most hotel, office and campus networks."),
          QStringLiteral("Connect to Fastest available instead of a specific city.")}},
        {QStringLiteral("Connected, but websites won't load"),
         QStringLiteral("This usually happens after your Mac changes network while the VPN is on."),
         {QStringLiteral("Disconnect, wait a few seconds, then connect again."),
          QStringLiteral("Pick a different location, or change the protocol in Account › Protocol.")}},
        {QStringLiteral("Speeds are slower than usual"),
         QStringLiteral("Distance to the server and the protocol matter more than your plan."),
         {QStringLiteral("Connect to Fastest available or a location close to you."),
          QStringLiteral(
              "In Account › Protocol, choose Automatic. It uses IKEv2, the quickest option on most Macs.")}},
        {QStringLiteral("macOS asked me to allow a VPN"),
         QStringLiteral("That is Apple's own prompt, shown once so Ostrel can create its secure tunnel."),
         {QStringLiteral("Click Allow, then connect again."),
          QStringLiteral(
              "Using OpenVPN? Also allow the Ostrel extension in System Settings › General › Login Items & "
              "Extensions."),
          QStringLiteral("You can remove Ostrel any time in System Settings › VPN.")}},
        {QStringLiteral("Manage or cancel my plan"),
         QStringLiteral("Open Subscription in the sidebar to see your plan and how many days are left."),
         {QStringLiteral("To change plan, click Get a plan. It opens your account on ") + websiteDomain +
              QStringLiteral(", already signed in."),
          QStringLiteral("Plans bought in Google Play or the App Store are managed from that store.")}},
        {QStringLiteral("Use Ostrel on another device"),
         QStringLiteral("One Ostrel account covers ten devices at the same time."),
         {QStringLiteral("Install Ostrel on the other device and sign in with the same email."),
          QStringLiteral(
              "For a TV, choose Sign in with a code on the TV, then enter it in Account › Link a TV."),
          QStringLiteral("To free a slot, open Account › Devices and click Sign out next to the device.")}},
    };
}

QString HelpPaneViewController::answerText(const Question &question)
{
    QStringList lines{question.answer};
    for (int i = 0; i < question.steps.size(); ++i)
        lines << QStringLiteral("%1.  %2").arg(i + 1).arg(question.steps.at(i));
    return lines.join(QLatin1Char('\n'));
}

void HelpPaneViewController::build()
{
    m_answers.clear();
    m_chevrons.clear();
    const AppConfig &config = *m_session->platform().config;
    Workspace *workspace = m_session->platform().workspace;

    add(eyebrow(QStringLiteral("HELP CENTER")), 0);
    OstrelLabel *title =
        OstrelTheme::text(QStringLiteral("How can we help?"), 26, OstrelTheme::Bold, OstrelTheme::ink());
    title->setObjectName(QStringLiteral("helpTitle"));
    add(title, 4);
    add(OstrelTheme::paragraph(QStringLiteral(
                     "Answers to the questions we hear most, and how to reach us when they are not enough."),
                 14, OstrelTheme::muted()),
        6);

    add(eyebrow(QStringLiteral("COMMON QUESTIONS")), 28);
    for (const Question &q : questions(config.websiteDomain))
        add(question(q), 8);
    const QUrl helpCenter(config.helpCenterURL);
    add(linkCard(QStringLiteral("Browse all guides"),
                 QStringLiteral("Step-by-step help with screenshots, on ") + config.websiteDomain +
                     QLatin1Char('.'),
                 QStringLiteral("arrow.up.right"),
                 [workspace, helpCenter] { workspace->openUrl(helpCenter); }),
        8);

    QPointer<HelpPaneViewController> self(this);
    add(eyebrow(QStringLiteral("CONTACT US")), 28);
    add(linkCard(QStringLiteral("Chat with us"),
                 QStringLiteral("Live chat with the Ostrel team. The fastest way to get help."),
                 QStringLiteral("chevron.right"),
                 [self] {
                     if (self)
                         self->presentChat();
                 }),
        8);
    add(linkCard(QStringLiteral("Email support"),
                 config.supportEmailAddress +
                     QStringLiteral(". A person reads every message and replies within two working days."),
                 QStringLiteral("arrow.up.right"),
                 [self] {
                     if (self)
                         self->emailSupport();
                 }),
        8);

    SessionManager *session = m_session;
    add(eyebrow(QStringLiteral("LEGAL")), 28);
    add(linkCard(QStringLiteral("Privacy policy"), QString(), QStringLiteral("chevron.right"),
                 [self, session] {
                     if (self)
                         self->presentPolicy(OstrelPolicyViewController::privacy(session));
                 }),
        8);
    add(linkCard(QStringLiteral("Terms of service"), QString(), QStringLiteral("chevron.right"),
                 [self, session] {
                     if (self)
                         self->presentPolicy(OstrelPolicyViewController::terms(session));
                 }),
        8);
}

void HelpPaneViewController::add(QWidget *view, int spacingBefore)
{
    if (m_column->count() > 0)
        m_column->addSpacing(spacingBefore);
    m_column->addWidget(view);
}

OstrelLabel *HelpPaneViewController::eyebrow(const QString &text)
{
    OstrelLabel *label = OstrelTheme::text(text, 11, OstrelTheme::Semibold, OstrelTheme::faint());
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    label->setFont(font);
    return label;
}

OstrelHelpRow *HelpPaneViewController::card()
{
    auto *row = new OstrelHelpRow;
    row->setCornerRadius(14);
    row->setBackground(OstrelTheme::cardFill());
    row->setBorder(OstrelTheme::hairline(), 1);
    m_cards.append(row);
    return row;
}

OstrelImageView *HelpPaneViewController::chevron(const QString &symbol)
{
    auto *image = new OstrelImageView;
    image->setSymbol(symbol, 12, OstrelTheme::Semibold);
    image->setTint(OstrelTheme::faint());
    const int side = OstrelTheme::symbolSide(12);
    image->setFixedSize(side, side);
    return image;
}

OstrelHelpRow *HelpPaneViewController::linkCard(const QString &title, const QString &note,
                                                const QString &symbol, std::function<void()> action)
{
    OstrelHelpRow *row = card();
    row->setObjectName(QStringLiteral("linkCard"));
    row->setAccessibleName(title);
    row->setOnClick(std::move(action));
    const bool hasNote = !note.isEmpty();
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(18, hasNote ? 14 : 16, 18, hasNote ? 14 : 16);
    layout->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    OstrelLabel *titleLabel = OstrelTheme::text(title, 14, OstrelTheme::Semibold, OstrelTheme::ink());
    titleLabel->setObjectName(QStringLiteral("cardTitle"));
    texts->addWidget(titleLabel);
    if (hasNote) {
        texts->addSpacing(3);
        OstrelLabel *noteLabel = OstrelTheme::paragraph(note, 12, OstrelTheme::muted());
        noteLabel->setObjectName(QStringLiteral("cardNote"));
        texts->addWidget(noteLabel);
    }
    layout->addLayout(texts, 1);
    layout->addWidget(chevron(symbol), 0, Qt::AlignVCenter);
    return row;
}

OstrelHelpRow *HelpPaneViewController::question(const Question &q)
{
    OstrelHelpRow *row = card();
    row->setObjectName(QStringLiteral("questionCard"));
    row->setAccessibleName(q.title);
    const int index = int(m_answers.size());
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(10);
    auto *header = new QHBoxLayout;
    header->setSpacing(16);
    header->addWidget(OstrelTheme::text(q.title, 14, OstrelTheme::Semibold, OstrelTheme::ink()), 1);
    OstrelImageView *mark = chevron(QStringLiteral("chevron.down"));
    header->addWidget(mark, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    const QStringList lines = answerText(q).split(QLatin1Char('\n'));
    QString html;
    for (int i = 0; i < lines.size(); ++i)
        html += lineHtml(lines.at(i), i + 1 == lines.size());
    OstrelLabel *answer = OstrelTheme::paragraph(QString(), 13, OstrelTheme::muted());
    answer->setObjectName(QStringLiteral("answer"));
    answer->setTextFormat(Qt::RichText);
    answer->setText(html);
    // What a screen reader says and what tests read: the plain lines.
    answer->setAccessibleName(answerText(q));
    answer->setContentsMargins(0, 0, 28, 0);
    answer->hide();
    layout->addWidget(answer);

    m_answers.append(answer);
    m_chevrons.append(mark);
    QPointer<HelpPaneViewController> self(this);
    row->setOnClick([self, index] {
        if (self)
            self->toggle(index);
    });
    return row;
}

void HelpPaneViewController::toggle(int index)
{
    if (index < 0 || index >= m_answers.size())
        return;
    const bool wasHidden = m_answers.at(index)->isHidden();
    for (int i = 0; i < m_answers.size(); ++i) {
        const bool open = i == index && wasHidden;
        m_answers.at(i)->setVisible(open);
        m_chevrons.at(i)->setSymbol(open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), 12,
                                    OstrelTheme::Semibold);
    }
}

QString HelpPaneViewController::systemVersionText()
{
    return QSysInfo::prettyProductName();
}

QUrl HelpPaneViewController::supportMailUrl(const QString &address, const QString &version,
                                            const QString &systemText)
{
    const QString subject = QStringLiteral("Ostrel VPN for Mac help");
    const QString body = QStringLiteral("\n\n—\nOstrel VPN %1 · macOS %2").arg(version, systemText);
    // What a query may carry as it is, less "&=?+", which would end or change the field.
    static const QByteArray keep = "!$'()*,;:@/";
    const QString encodedSubject = QString::fromLatin1(QUrl::toPercentEncoding(subject, keep));
    const QString encodedBody = QString::fromLatin1(QUrl::toPercentEncoding(body, keep));
    return QUrl(QStringLiteral("mailto:") + address + QStringLiteral("?subject=") + encodedSubject +
                    QStringLiteral("&body=") + encodedBody,
                QUrl::StrictMode);
}

void HelpPaneViewController::emailSupport()
{
    const Platform &platform = m_session->platform();
    const QString version = platform.bundle ? platform.bundle->shortVersion : QString();
    platform.workspace->openUrl(
        supportMailUrl(platform.config->supportEmailAddress, version, systemVersionText()));
}

void HelpPaneViewController::presentChat()
{
    auto *chat = new OstrelChatViewController(m_session->platform());
    const int hostHeight = window() && window() != this ? window()->height() : 0;
    chat->setHostHeight(hostHeight);
    present(chat, chat->preferredSize(), QStringLiteral("Chat with us"));
    QPointer<QDialog> shown = m_sheet;
    chat->onBack = [shown] {
        if (shown)
            shown->close();
    };
}

void HelpPaneViewController::presentPolicy(OstrelPageViewController *page)
{
    page->setHostWindow(window());
    page->loadViewIfNeeded();
    present(page, page->sizeHint(), page->pageTitle());
    QPointer<QDialog> shown = m_sheet;
    connect(page, &OstrelPageViewController::onBack, page, [shown] {
        if (shown)
            shown->close();
    });
}

void HelpPaneViewController::present(QWidget *content, QSize size, const QString &title)
{
    if (m_sheet)
        m_sheet->close();
    m_presentedContent = content;
    m_sheet = OstrelSheet::present(this, content, size, title);
}

QDialog *HelpPaneViewController::sheet() const
{
    return m_sheet;
}

OstrelHelpRow *HelpPaneViewController::cardTitled(const QString &title) const
{
    for (OstrelHelpRow *row : m_cards)
        if (row->accessibleName() == title)
            return row;
    return nullptr;
}

void HelpPaneViewController::resizeEvent(QResizeEvent *event)
{
    OstrelFlippedView::resizeEvent(event);
    m_scroll->setGeometry(rect());
}
