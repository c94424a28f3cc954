/*
 * Keeps named text values in orvane.ini in the settings folder, through QSettings. Opening checks
 * that the folder and file can be used before a key object exists; from then on one settings group
 * stays open until destruction, so names are relative to it. A write is flushed to the file and
 * its outcome reported at once.
 */
#include "services/registry.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace services {

struct RegistryKey::State {
  explicit State(const QString& path) : settings(path, QSettings::IniFormat) {}
  QSettings settings;
};

namespace {
const QString kKeyGroup = QStringLiteral("SOFTWARE/Orvane");
}

RegistryKey::RegistryKey(std::unique_ptr<State> state) : state_(std::move(state)) {
  state_->settings.beginGroup(kKeyGroup);
}

RegistryKey::~RegistryKey() {
  state_->settings.endGroup();
  state_->settings.sync();
}

std::unique_ptr<RegistryKey> RegistryKey::OpenOrCreate(const std::string& configDir) {
  const QString folder = QString::fromStdString(configDir);
  if (folder.isEmpty() || !QDir().mkpath(folder)) return nullptr;
  const QString path = QDir(folder).filePath(QStringLiteral("orvane.ini"));
  const QFileInfo file(path);
  // An existing file needs both rights; a missing one needs a writable folder, where it will be
  // made.
  if (file.exists() ? !file.isWritable() || !file.isReadable() : !QFileInfo(folder).isWritable()) return nullptr;
  auto state = std::make_unique<State>(path);
  if (state->settings.status() != QSettings::NoError) return nullptr;
  return std::unique_ptr<RegistryKey>(new RegistryKey(std::move(state)));
}

std::optional<std::string> RegistryKey::ReadText(const std::string& name) const {
  const QVariant value = state_->settings.value(QString::fromStdString(name));
  if (!value.isValid()) return std::nullopt;
  const QString text = value.toString();
  // Counted in UTF-16 units: 31 pass, 32 give nothing instead of a cut text.
  if (text.size() > kRegistryReadLimit) return std::nullopt;
  return text.toStdString();
}

bool RegistryKey::WriteText(const std::string& name, const std::string& value) {
  state_->settings.setValue(QString::fromStdString(name), QString::fromStdString(value));
  state_->settings.sync();
  return state_->settings.status() == QSettings::NoError;
}

}  // namespace services
