#pragma once
// The quick fill card: one seller's proxy line recognised into a small form
// the user checks, then written as a YAML node into the paste box.
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QCheckBox;

namespace quorvex {

class ProxyQuickFillCard : public QWidget {
  Q_OBJECT
 public:
  // `fill` gets the YAML text for the paste box.
  explicit ProxyQuickFillCard(std::function<void(const QString&)> fill, QWidget* parent = nullptr);

  void recognizeProxyLine();
  void pasteProxyLineFromClipboard();
  void fillYamlFromQuickForm();
  void setExpanded(bool expanded);

  QLineEdit* lineField() const { return line_; }
  QLineEdit* hostField() const { return host_; }
  QLineEdit* portField() const { return port_; }
  QLineEdit* userField() const { return user_; }
  QLineEdit* passwordField() const { return password_; }
  QRadioButton* socksChoice() const { return socks_; }
  QRadioButton* httpChoice() const { return http_; }
  QCheckBox* tlsSwitch() const { return tls_; }
  QLabel* messageLabel() const { return message_; }
  bool isExpanded() const { return expanded_; }

 private:
  void showMessage(const QString& text, bool error);
  void setProtocol(std::optional<QString> protocol);
  std::optional<QString> protocol() const;

  std::function<void(const QString&)> fill_;
  QLineEdit* line_;
  QLineEdit* host_;
  QLineEdit* port_;
  QLineEdit* user_;
  QLineEdit* password_;
  QRadioButton* socks_;
  QRadioButton* http_;
  QCheckBox* tls_;
  QLabel* message_;
  QPushButton* toggle_;
  QWidget* form_;
  bool expanded_ = false;
};

}  // namespace quorvex
