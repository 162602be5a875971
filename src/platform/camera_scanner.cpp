#include "platform/camera_scanner.h"

#include "core/file_io.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>

#include <ZXing/ReadBarcode.h>
#undef FormatError

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>

namespace veltrin {

namespace {

constexpr qint64 kReadEveryMs = 250;
// Without a frame for this long the camera is taken as gone (a first frame may take longer: a camera
// adjusts its exposure before it sends one).
constexpr qint64 kQuietAfterFramesMs = 4000;
constexpr qint64 kQuietBeforeFramesMs = 15000;
const QString kTestSourceName = QStringLiteral("Test source");

// The threads the cameras use: one that starts and stops them (GStreamer's state changes wait for its
// own threads), one that reads frames. Both are owned by the application, whose end waits for them, so
// no camera outlives the program's window.
class CameraThreads final : public QObject {
public:
    // The GUI thread's: the threads' owner receives what they post there.
    static CameraThreads* instance() {
        static QPointer<CameraThreads> threads;
        if (!threads)
            threads = new CameraThreads(QCoreApplication::instance());
        return threads;
    }
    ~CameraThreads() override { waitForDone(); }

    void control(std::function<void()> work) { m_control.start(std::move(work)); }
    void read(std::function<void()> work) { m_read.start(std::move(work)); }
    // Runs on the GUI thread; safe to call from any thread while the threads above run.
    void post(std::function<void()> work) {
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
    }
    void waitForDone() {
        m_control.waitForDone();
        m_read.waitForDone();
    }

private:
    explicit CameraThreads(QObject* parent)
        : QObject(parent) {
        m_control.setMaxThreadCount(1);
        m_read.setMaxThreadCount(1);
    }

    QThreadPool m_control;
    QThreadPool m_read;
};

quint64 packSize(QSize size) {
    return size.isEmpty() ? 0 : (quint64(quint32(size.width())) << 32) | quint32(size.height());
}
QSize unpackSize(quint64 packed) {
    return {int(packed >> 32), int(packed & 0xffffffffu)};
}

// The part of the frame that covers `size` once scaled (centred, the overflow cut off), scaled to it.
QImage cover(const QImage& frame, QSize size) {
    if (size.isEmpty())
        return frame.copy();
    const qreal scale = std::max(qreal(size.width()) / frame.width(), qreal(size.height()) / frame.height());
    const QSizeF shown(size.width() / scale, size.height() / scale);
    const QRectF source(QPointF((frame.width() - shown.width()) / 2, (frame.height() - shown.height()) / 2),
                        shown);
    QImage out(size, QImage::Format_RGB32);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), frame, source);
    return out;
}

// Names as the user reads them; two cameras of the same model get a number.
QStringList uniqueNames(const QStringList& names) {
    QStringList unique;
    for (const QString& name : names) {
        QString candidate = name.isEmpty() ? QStringLiteral("Camera") : name;
        for (int n = 2; unique.contains(candidate); ++n)
            candidate = name + QStringLiteral(" (%1)").arg(n);
        unique << candidate;
    }
    return unique;
}

template <typename T> struct GstUnref {
    void operator()(T* object) const { gst_object_unref(object); }
};
template <typename T> using GstPtr = std::unique_ptr<T, GstUnref<T>>;

} // namespace

struct CameraScanner::Capture {
    // Read and written on the GUI thread only: who receives what GStreamer's threads post.
    CameraScanner* owner = nullptr;
    // Shared with GStreamer's threads.
    std::atomic<bool> stopped{false};
    std::atomic<bool> failed{false};
    std::atomic<quint64> previewSize{0};
    std::atomic<bool> previewPending{false};
    std::atomic<bool> reading{false};
    std::atomic<qint64> lastRead{std::numeric_limits<qint64>::min() / 2};
    QElapsedTimer clock; // started before GStreamer's threads see the capture
    // Made on the GUI thread, and alive until every thread that holds a capture has ended.
    CameraThreads* threads = CameraThreads::instance();
    // The control thread's alone.
    GstElement* pipeline = nullptr;

    void post(const std::shared_ptr<Capture>& self, std::function<void(CameraScanner*)> work) {
        threads->post([self, work = std::move(work)] {
            if (self->owner)
                work(self->owner);
        });
    }
    void fail(const std::shared_ptr<Capture>& self, ScannerError kind, const QString& message) {
        if (!failed.exchange(true))
            post(self, [kind, message](CameraScanner* owner) { owner->onFailed(kind, message); });
    }
    void show(const std::shared_ptr<Capture>& self, QImage frame) {
        post(self, [self, frame = std::move(frame)](CameraScanner* owner) {
            self->previewPending = false;
            owner->onFrame(frame);
        });
    }
    void found(const std::shared_ptr<Capture>& self, const QStringList& names) {
        post(self, [names](CameraScanner* owner) { owner->onCameras(names); });
    }
};

namespace {

using CapturePtr = std::shared_ptr<CameraScanner::Capture>;

void deleteCapture(gpointer data) {
    delete static_cast<CapturePtr*>(data);
}

// On a GStreamer streaming thread, for every frame.
GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
    const CapturePtr& capture = *static_cast<CapturePtr*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    const auto release = qScopeGuard([sample] { gst_sample_unref(sample); });
    if (capture->stopped)
        return GST_FLOW_OK;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return GST_FLOW_OK;
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
        return GST_FLOW_OK;
    const auto unmap = qScopeGuard([&mapped] { gst_video_frame_unmap(&mapped); });
    // The pixels stay GStreamer's: this picture is only looked at while the frame is mapped.
    const QImage frame(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0)),
                       GST_VIDEO_FRAME_WIDTH(&mapped), GST_VIDEO_FRAME_HEIGHT(&mapped),
                       GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0), QImage::Format_RGB32);

    // The window shows the newest frame it can keep up with: while one waits to be shown, others pass.
    if (!capture->previewPending.exchange(true)) {
        capture->show(capture, cover(frame, unpackSize(capture->previewSize)));
    }

    const qint64 now = capture->clock.elapsed();
    if (now - capture->lastRead >= kReadEveryMs && !capture->reading.exchange(true)) {
        capture->lastRead = now;
        QImage grey = frame.convertToFormat(QImage::Format_Grayscale8);
        capture->threads->read([capture, grey = std::move(grey)] {
            const QStringList codes = capture->stopped ? QStringList() : CameraScanner::readCodes(grey);
            capture->reading = false;
            if (!codes.isEmpty())
                capture->post(capture, [codes](CameraScanner* owner) { Q_EMIT owner->detected(codes); });
        });
    }
    return GST_FLOW_OK;
}

// On whichever thread posts the message. Nothing is queued on the bus: it is never read otherwise.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    const CapturePtr& capture = *static_cast<CapturePtr*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        const bool denied = g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED) ||
                            (debug && g_strrstr(debug, "Permission denied"));
        const QString text = QString::fromUtf8(error->message);
        g_error_free(error);
        g_free(debug);
        capture->fail(capture, denied ? ScannerError::permissionDenied : ScannerError::genericError, text);
        break;
    }
    case GST_MESSAGE_EOS:
        capture->fail(capture, ScannerError::genericError, QStringLiteral("The camera stopped."));
        break;
    default:
        break;
    }
    // A handler that drops a message owns it.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

struct Camera {
    QString name;
    GstPtr<GstDevice> device;
};

// The cameras there are now, in the order GStreamer lists them. A camera that PipeWire shares is listed
// once, through PipeWire, not again as the Video4Linux device under it.
// The control thread's alone. The monitor runs from the first scan to the end of the program and keeps
// its list current as cameras come and go: PipeWire's device provider crashed the program now and then
// when it was started and stopped for every scan.
std::vector<Camera> findCameras() {
    static GstDeviceMonitor* monitor = [] {
        GstDeviceMonitor* made = gst_device_monitor_new();
        gst_device_monitor_add_filter(made, "Video/Source", nullptr);
        if (!gst_device_monitor_start(made)) {
            gst_object_unref(made);
            return static_cast<GstDeviceMonitor*>(nullptr);
        }
        return made;
    }();
    if (!monitor)
        return {};
    GList* devices = gst_device_monitor_get_devices(monitor);

    auto property = [](GstDevice* device, const char* key) {
        GstStructure* properties = gst_device_get_properties(device);
        QString value;
        if (properties) {
            if (const gchar* text = gst_structure_get_string(properties, key))
                value = QString::fromUtf8(text);
            gst_structure_free(properties);
        }
        return value;
    };
    QStringList shared;
    for (GList* item = devices; item; item = item->next)
        if (const QString path = property(GST_DEVICE(item->data), "api.v4l2.path"); !path.isEmpty())
            shared << path;

    std::vector<Camera> cameras;
    QStringList names;
    for (GList* item = devices; item; item = item->next) {
        GstDevice* device = GST_DEVICE(item->data);
        const QString path = property(device, "device.path");
        if (!path.isEmpty() && shared.contains(path) && property(device, "api.v4l2.path").isEmpty()) {
            gst_object_unref(device);
            continue;
        }
        gchar* name = gst_device_get_display_name(device);
        names << QString::fromUtf8(name);
        g_free(name);
        cameras.push_back({{}, GstPtr<GstDevice>(device)});
    }
    g_list_free(devices);
    names = uniqueNames(names);
    for (std::size_t i = 0; i < cameras.size(); ++i)
        cameras[i].name = names[qsizetype(i)];
    return cameras;
}

// On the control thread: finds the cameras, opens the chosen one and lets frames flow.
void openCamera(const CapturePtr& capture, const QString& choice, const QString& source) {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        const QString text = QString::fromUtf8(error->message);
        g_error_free(error);
        capture->fail(capture, ScannerError::unsupported, text);
        return;
    }
    if (capture->stopped)
        return;

    GstElement* camera = nullptr;
    QStringList names;
    if (!source.isEmpty()) {
        names << kTestSourceName;
        camera = gst_parse_bin_from_description(source.toUtf8().constData(), TRUE, &error);
    } else {
        std::vector<Camera> cameras = findCameras();
        auto chosen =
            std::find_if(cameras.begin(), cameras.end(), [&](const Camera& c) { return c.name == choice; });
        if (chosen == cameras.end() && !cameras.empty())
            chosen = cameras.begin();
        for (const Camera& c : cameras)
            names << c.name;
        if (chosen != cameras.end())
            camera = gst_device_create_element(chosen->device.get(), nullptr);
    }
    capture->found(capture, names);
    if (names.isEmpty()) {
        capture->fail(capture, ScannerError::noCamera, QStringLiteral("No camera was found."));
        return;
    }
    if (!camera) {
        const QString text = error ? QString::fromUtf8(error->message)
                                   : QStringLiteral("The camera's GStreamer plugin is missing.");
        if (error)
            g_error_free(error);
        capture->fail(capture, ScannerError::unsupported, text);
        return;
    }

    // camera → decodebin → videoconvert → videoscale → 32-bit pixels in QImage::Format_RGB32's byte order
    // → appsink. decodebin passes raw pictures through and decodes a camera's compressed ones (MJPEG); its
    // output appears once it knows what the camera sends.
    GstElement* pipeline = gst_pipeline_new("camera");
    capture->pipeline = pipeline;
    gst_bin_add(GST_BIN(pipeline), camera);
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* scale = gst_element_factory_make("videoscale", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!decode || !convert || !scale || !sink) {
        for (GstElement* element : {decode, convert, scale, sink})
            if (element)
                gst_object_unref(element);
        capture->fail(
            capture, ScannerError::unsupported,
            QStringLiteral("GStreamer's base plugins (decodebin, videoconvert, videoscale, appsink) "
                           "are missing."));
        return;
    }
    gst_bin_add_many(GST_BIN(pipeline), decode, convert, scale, sink, nullptr);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    GstCaps* pixels = gst_caps_from_string("video/x-raw,format=BGRx,pixel-aspect-ratio=1/1");
#else
    GstCaps* pixels = gst_caps_from_string("video/x-raw,format=xRGB,pixel-aspect-ratio=1/1");
#endif
    // A source that takes any format offers none (PipeWire's then never links): ask for pictures.
    GstCaps* pictures = gst_caps_from_string("video/x-raw; image/jpeg");
    const bool linked = gst_element_link_filtered(camera, decode, pictures) &&
                        gst_element_link(convert, scale) && gst_element_link_filtered(scale, sink, pixels);
    gst_caps_unref(pictures);
    gst_caps_unref(pixels);
    if (!linked) {
        capture->fail(capture, ScannerError::genericError,
                      QStringLiteral("The camera's pictures can't be read."));
        return;
    }
    g_signal_connect(decode, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer convert) {
                         GstPtr<GstPad> input(gst_element_get_static_pad(GST_ELEMENT(convert), "sink"));
                         if (!gst_pad_is_linked(input.get()))
                             gst_pad_link(pad, input.get());
                     }),
                     convert);

    GstAppSink* appSink = GST_APP_SINK(sink);
    // Only the newest frame counts: one waiting is replaced by the next, and frames are taken as they come
    // rather than held to a clock.
    gst_app_sink_set_max_buffers(appSink, 1);
    gst_app_sink_set_drop(appSink, TRUE);
    g_object_set(sink, "sync", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(appSink, &callbacks, new CapturePtr(capture), deleteCapture);
    GstPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
    gst_bus_set_sync_handler(bus.get(), onBusMessage, new CapturePtr(capture), deleteCapture);

    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        capture->fail(capture, ScannerError::genericError, QStringLiteral("The camera couldn't start."));
}

// On the control thread: stops the frames and lets the camera go.
void closeCamera(const CapturePtr& capture) {
    if (!capture->pipeline)
        return;
    gst_element_set_state(capture->pipeline, GST_STATE_NULL);
    // The callbacks hold the capture; they go with the pipeline.
    gst_object_unref(capture->pipeline);
    capture->pipeline = nullptr;
}

} // namespace

CameraScanner::CameraScanner(QString choiceFile, QString source, QObject* parent)
    : BarcodeScanner(parent)
    , m_choiceFile(std::move(choiceFile))
    , m_source(std::move(source)) {
    if (!m_choiceFile.isEmpty()) {
        QFile file(m_choiceFile);
        if (file.open(QIODevice::ReadOnly))
            m_choice = QString::fromUtf8(file.read(1024)).trimmed();
    }
    m_quiet.setSingleShot(true);
    connect(&m_quiet, &QTimer::timeout, this, &CameraScanner::onQuiet);
}

CameraScanner::~CameraScanner() {
    stop();
}

void CameraScanner::start() {
    if (m_capture)
        return;
    auto capture = std::make_shared<Capture>();
    capture->owner = this;
    capture->previewSize = packSize(m_previewSize);
    capture->clock.start();
    m_capture = capture;
    m_sawFrame = false;
    m_quiet.start(kQuietBeforeFramesMs);
    CameraThreads::instance()->control([capture, choice = m_choice, source = m_source] {
        openCamera(capture, choice, source);
        if (capture->stopped)
            closeCamera(capture);
    });
}

void CameraScanner::stop() {
    if (!m_capture)
        return;
    m_quiet.stop();
    std::shared_ptr<Capture> capture = std::move(m_capture);
    capture->owner = nullptr;
    capture->stopped = true;
    CameraThreads::instance()->control([capture] { closeCamera(capture); });
}

QString CameraScanner::camera() const {
    if (m_cameras.contains(m_choice))
        return m_choice;
    return m_cameras.value(0);
}

void CameraScanner::setCamera(const QString& name) {
    if (name == camera())
        return;
    m_choice = name;
    if (!m_choiceFile.isEmpty()) {
        try {
            writeFileWhole(m_choiceFile, name.toUtf8());
        } catch (const FileError&) {
            // The choice is a convenience: a folder that cannot be written costs the next run the choice.
        }
    }
    if (m_capture) {
        stop();
        start();
    }
}

void CameraScanner::setPreviewSize(QSize size) {
    m_previewSize = size;
    if (m_capture)
        m_capture->previewSize = packSize(size);
}

void CameraScanner::onCameras(const QStringList& names) {
    if (names == m_cameras)
        return;
    m_cameras = names;
    Q_EMIT camerasChanged();
}

void CameraScanner::onFailed(ScannerError kind, const QString& message) {
    stop();
    Q_EMIT failed(kind, message);
}

void CameraScanner::onFrame(const QImage& frame) {
    m_sawFrame = true;
    m_quiet.start(kQuietAfterFramesMs);
    Q_EMIT frameReady(frame);
}

void CameraScanner::onQuiet() {
    onFailed(ScannerError::genericError, m_sawFrame ? QStringLiteral("The camera stopped sending pictures.")
                                                    : QStringLiteral("The camera sent no picture."));
}

QStringList CameraScanner::readCodes(const QImage& picture) {
    const QImage grey = picture.format() == QImage::Format_Grayscale8
                            ? picture
                            : picture.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    QStringList texts;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, ZXing::DecodeHints().setTryHarder(true)))
        if (result.isValid())
            texts << (result.contentType() == ZXing::ContentType::Binary
                          ? QString()
                          : QString::fromStdString(result.text()));
    return texts;
}

void CameraScanner::waitForRelease() {
    CameraThreads::instance()->waitForDone();
}

} // namespace veltrin
