/*
 * Binds each platform interface to its Linux class in a single pass at start-up. The template
 * argument names the interface, and the shared object passed in is the implementation registered
 * for it. The backends that belong to the desktop session are bound last, through
 * installDesktopBackends.
 */
#include "platform/linux/linux_backends.h"

#include "platform/linux/alsa_audio_input.h"
#include "platform/linux/alsa_audio_output.h"
#include "platform/linux/desktop_backends.h"
#include "platform/linux/libnotify_notifications.h"
#include "platform/linux/logind_sleep_inhibitor.h"
#include "platform/linux/no_model_image_classifier.h"
#include "platform/linux/pocketsphinx_speech_recognizer.h"
#include "platform/linux/tesseract_text_recognizer.h"
#include "platform/linux/unscriptable_browsers.h"
#include "platform/linux/linux_permissions.h"
#include "platform/linux/linux_system_tools.h"
#include "platform/linux/x11_hot_keys.h"
#include "platform/linux/x11_spaces.h"
#include "platform/linux/xdg_login_items.h"
#include "platform/platform.h"

namespace vexa::platform {

void installLinuxBackends() {
  install<AudioOutput>(std::make_shared<AlsaAudioOutput>());
  // Building this object does not touch the session bus: libnotify is initialised on the object's
  // own queue, when authorization is first requested or a notice is first posted.
  install<Notifications>(std::make_shared<LibnotifyNotifications>());
  install<LoginItems>(std::make_shared<XdgLoginItems>());
  install<SystemTools>(std::make_shared<LinuxSystemTools>());
  install<AudioInput>(std::make_shared<AlsaAudioInput>());
  install<SleepInhibitor>(std::make_shared<LogindSleepInhibitor>());
  install<HotKeys>(std::make_shared<X11HotKeys>());
  install<TextRecognizer>(std::make_shared<TesseractTextRecognizer>());
  install<SpeechRecognizer>(std::make_shared<PocketsphinxSpeechRecognizer>());
  install<ImageClassifier>(std::make_shared<NoModelImageClassifier>());
  install<Spaces>(std::make_shared<X11Spaces>());
  install<Permissions>(std::make_shared<LinuxPermissions>());
  install<ScriptedBrowser>(std::make_shared<UnscriptableBrowsers>());
  // Adds Accessibility, EventPoster, Clipboard, Workspace and ScreenCapture, which are therefore
  // not listed above.
  installDesktopBackends();
}

}  // namespace vexa::platform
