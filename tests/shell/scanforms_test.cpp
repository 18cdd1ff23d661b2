// The scan dialogs (offscreen): the source chooser lists vendor and model and remembers the
// unique name; the options dialog is built from the scanner's descriptors and follows the
// options the scanner brings or takes away after a change.
#include "app/gui/scanforms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QPushButton>

#include "devices/sane_test_backend.h"

namespace {

TEST(ScanForms, SourceChooserShowsVendorAndModelAndGivesTheName) {
  const std::vector<TVlScanDevice> devices = {{"net:host:epson2:1", "Epson", "GT-1500", "flatbed scanner"},
                                              {"test:0", "Noname", "frontend-tester", "virtual device"}};
  TScanSourceForm form(devices, "test:0");
  ASSERT_EQ(form.List()->count(), 2);
  EXPECT_EQ(form.List()->item(0)->text(), QStringLiteral("Epson GT-1500"));
  EXPECT_EQ(form.Chosen(), "test:0");  // the remembered one is preselected
  form.List()->setCurrentRow(0);
  EXPECT_EQ(form.Chosen(), "net:host:epson2:1");
  TScanSourceForm none({}, "");
  EXPECT_EQ(none.Chosen(), "");
}

TEST(ScanForms, OptionsDialogFollowsTheScannersOptions) {
  if (!UseSaneTestBackend())
    GTEST_SKIP() << "the scanner library's test backend is not installed";
  TVlScanner scanner;
  ASSERT_TRUE(scanner.Open("test:0").ok());
  ASSERT_TRUE(scanner.SetOption("mode", "Gray").ok());
  TScanOptionsForm form(scanner);
  auto* mode = form.findChild<QComboBox*>(QStringLiteral("mode"));
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->currentText(), QStringLiteral("Gray"));
  auto* threePass = form.findChild<QCheckBox*>(QStringLiteral("three-pass"));
  ASSERT_NE(threePass, nullptr);
  EXPECT_FALSE(threePass->isEnabled());
  auto* resolution = form.findChild<QDoubleSpinBox*>(QStringLiteral("resolution"));
  ASSERT_NE(resolution, nullptr);
  // Colour mode makes the three-pass option available: the dialog is rebuilt with it enabled.
  const int colour = mode->findText(QStringLiteral("Color"));
  ASSERT_GE(colour, 0);
  mode->setCurrentIndex(colour);
  emit mode->activated(colour);
  QApplication::processEvents();
  EXPECT_EQ(scanner.FindOption("mode")->text, "Color");
  threePass = form.findChild<QCheckBox*>(QStringLiteral("three-pass"));
  ASSERT_NE(threePass, nullptr);
  EXPECT_TRUE(threePass->isEnabled());
  resolution = form.findChild<QDoubleSpinBox*>(QStringLiteral("resolution"));
  resolution->setValue(75);
  QApplication::processEvents();
  EXPECT_EQ(scanner.ResolutionX(), 75);
  ASSERT_TRUE(scanner.SetOption("mode", "Gray").ok());
}

}  // namespace

namespace {

TEST(ScanForms, TransferWindowCancelStaysUsableWhileTheMainWindowIsDisabled) {
  QWidget main;
  main.show();
  TQtScanPrompter prompter(&main);
  main.setEnabled(false);  // the busy window disables the main window
  prompter.BeginScanTransfer();
  auto* cancel = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QStringLiteral("ScanTransferForm"))
        return w->findChild<QPushButton*>();
    return static_cast<QPushButton*>(nullptr);
  }();
  ASSERT_NE(cancel, nullptr);
  EXPECT_TRUE(cancel->isEnabled());
  EXPECT_FALSE(prompter.ScanCancelRequested());
  cancel->click();
  EXPECT_TRUE(prompter.ScanCancelRequested());
  prompter.EndScanTransfer();
  EXPECT_FALSE(prompter.ScanCancelRequested());
}

}  // namespace
