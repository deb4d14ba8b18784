#include "CloudFixture.h"
#include "LocalServer.h"

#include "cloud/PictureDecoder.h"
#include "cloud/VelmoraApi.h"
#include "platform/HttpClient.h"

namespace
{
std::string encoded (juce::ImageFileFormat& format, int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    image.clear (image.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream out;
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
}

std::string png (int width, int height)
{
    juce::PNGImageFormat format;
    return encoded (format, width, height);
}

std::string jpeg (int width, int height)
{
    juce::JPEGImageFormat format;
    return encoded (format, width, height);
}

// A PNG header that claims the size; the rest of the file is missing.
std::string pngHeaderClaiming (juce::uint32 width, juce::uint32 height)
{
    // The length is given because the bytes contain zeros: without it the string would end after
    // the 8-byte signature. The 16 bytes are the signature, the chunk length 13 and the chunk's
    // name.
    std::string bytes ("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // PNG stores numbers with the highest byte first: 4097 becomes 00 00 10 01.
    for (auto value : { width, height })
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back ((char) ((value >> shift) & 0xff));
    // Eight bits a channel, RGB, then the default compression, filter and no interlacing, so only
    // the claimed size is unusual.
    bytes.append ("\x08\x02\0\0\0", 5);
    return bytes;
}

juce::Image decodeAndFit (const std::string& bytes)
{
    return PictureDecoder::scaleToFit (PictureDecoder::decode (bytes.data(), bytes.size()), PictureDecoder::largestSide);
}

// Counts the connections made to a port on 127.0.0.1 (and closes them at once).
class ConnectionCounter
{
public:
    ConnectionCounter()
    {
        listener.createListener (0, "127.0.0.1");
        thread = std::thread ([this]
        {
            // Closing the listener makes this return null, which ends the loop and lets the
            // destructor join the thread.
            while (auto* socket = listener.waitForNextConnection())
            {
                ++count;
                delete socket;
            }
        });
    }

    ~ConnectionCounter()
    {
        listener.close();
        thread.join();
    }

    int port() const { return listener.getBoundPort(); }

    std::atomic<int> count { 0 };

private:
    juce::StreamingSocket listener;
    std::thread thread;
};
} // namespace

TEST (PictureDecoderTest, LargePicturesAreScaledToFiveHundredTwelve)
{
    struct Case
    {
        int width, height, expectedWidth, expectedHeight;
    };

    // The longer side becomes 512 and the other follows, rounded: 300 x 4096 shrinks by 8, and
    // 37.5 gives 38. A side never drops to 0, as 1025 x 1 shows, and a picture that already fits
    // keeps its size.
    const Case cases[] = {
        { 2000, 1000, 512, 256 },
        { 1025, 1, 512, 1 },
        { 512, 300, 512, 300 },
        { 300, 4096, 38, 512 },
    };

    for (auto& c : cases)
    {
        auto image = decodeAndFit (png (c.width, c.height));
        ASSERT_TRUE (image.isValid()) << c.width << "x" << c.height;
        EXPECT_EQ (image.getWidth(), c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ (image.getHeight(), c.expectedHeight) << c.width << "x" << c.height;
    }

    // PNG is lossless and this size isn't scaled, so the colour must match exactly. The JPEG below
    // is checked for its size only.
    auto small = decodeAndFit (png (512, 300));
    EXPECT_EQ (small.getPixelAt (100, 100), juce::Colours::orange) << "the colours survive decoding";

    auto photo = decodeAndFit (jpeg (800, 600));
    ASSERT_TRUE (photo.isValid());
    EXPECT_EQ (photo.getWidth(), 512);
    EXPECT_EQ (photo.getHeight(), 384);
}

TEST (PictureDecoderTest, PicturesClaimingMoreThan4096PixelsASideAreNeverDecoded)
{
    EXPECT_TRUE (PictureDecoder::decode (png (4096, 8).data(), png (4096, 8).size()).isValid());
    // A complete file one pixel over the limit, so nothing but its width is a reason to refuse it.
    auto wideJpeg = jpeg (4097, 8);
    EXPECT_FALSE (PictureDecoder::decode (wideJpeg.data(), wideJpeg.size()).isValid());

    for (auto bytes : { pngHeaderClaiming (4097, 10), pngHeaderClaiming (10, 100000), pngHeaderClaiming (0xffffffff, 1),
                        pngHeaderClaiming (0, 10) })
        EXPECT_FALSE (PictureDecoder::decode (bytes.data(), bytes.size()).isValid());
}

TEST (PictureDecoderTest, CorruptOrTruncatedPicturesGiveNothingAndNeverCrash)
{
    // A 2 x 2 GIF made by hand: a picture, but not one of the formats decoded.
    const std::string gif ("GIF89a\x02\x00\x02\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff"
                           ",\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x03\x44\x34\x05\x00;", 35);
    EXPECT_FALSE (PictureDecoder::decode (gif.data(), gif.size()).isValid());

    for (auto bytes : { std::string ("<html>not a picture</html>"), std::string(), std::string ("\x89PNG", 4) })
        EXPECT_FALSE (PictureDecoder::decode (bytes.data(), bytes.size()).isValid());

    // A fixed seed damages the same bytes on every run, so a crash can be repeated.
    juce::Random random (7);

    // The results are ignored here, as a damaged picture may still decode. The step between cuts
    // is at least 1, or a file under 97 bytes would loop for ever.
    for (auto original : { png (64, 48), jpeg (64, 48) })
    {
        // Cut short at many places.
        for (size_t length = 1; length < original.size(); length += juce::jmax<size_t> (1, original.size() / 97))
            PictureDecoder::decode (original.data(), length);

        // Bytes changed at random past the signature.
        for (int round = 0; round < 200; ++round)
        {
            // A fresh copy each round keeps the damage to at most four bytes. The first 8 stay
            // intact, so a PNG is still recognised and the damage reaches the code behind the
            // signature check.
            auto damaged = original;
            for (int i = 0; i < 4; ++i)
                damaged[(size_t) (8 + random.nextInt ((int) damaged.size() - 8))] = (char) random.nextInt (256);
            PictureDecoder::decode (damaged.data(), damaged.size());
        }
    }

    // The signature and header chunk take 33 bytes, so the size is readable but the pixels are cut
    // off.
    auto cut = png (100, 100).substr (0, 60);
    EXPECT_FALSE (PictureDecoder::decode (cut.data(), cut.size()).isValid());
}

TEST (PictureDecoderTest, APictureComesOverHttpWithItsBodyCapped)
{
    LocalServer server;
    server.serve ("/avatar.png", "image/png", png (1024, 1024));
    // One byte over the cap, the smallest body that must be refused.
    server.serve ("/huge.png", "image/png", std::string (VelmoraApi::maxPictureBytes + 1, 'x'));

    HttpClient::Request request;
    request.url = server.url ("/avatar.png").toStdString();
    request.maxReplyBytes = VelmoraApi::maxPictureBytes;
    auto response = HttpClient::get (request);
    ASSERT_TRUE (response.received());
    auto image = decodeAndFit (response.body);
    EXPECT_EQ (image.getWidth(), 512);
    EXPECT_EQ (image.getHeight(), 512);

    // The same request is used again, so the cap set above still applies.
    request.url = server.url ("/huge.png").toStdString();
    EXPECT_EQ (HttpClient::get (request).failure, HttpClient::Failure::replyTooLarge);
}

TEST (PictureDecoderTest, OnlyHttpsAddressesAreFetched)
{
    ConnectionCounter counter;
    auto hostAndPort = "127.0.0.1:" + juce::String (counter.port());

    // The http and ftp addresses point at the counter's own port, so an attempt to fetch either
    // would show up in the count.
    for (auto url : juce::StringArray { "http://" + hostAndPort + "/a.png", "file:///tmp/a.png", juce::String(), "ftp://" + hostAndPort + "/a.png" })
        EXPECT_FALSE (VelmoraApi::downloadImage (url).isValid()) << url;

    EXPECT_EQ (counter.count.load(), 0) << "nothing but https is even connected to";

    // Upper-case HTTPS is fetched (the stand-in here speaks no TLS, so the picture is null).
    EXPECT_FALSE (VelmoraApi::downloadImage ("HTTPS://" + hostAndPort + "/a.png").isValid());
    // The connection is counted on the counter's thread, perhaps after downloadImage() has
    // returned, hence the wait.
    EXPECT_TRUE (TestSupport::pumpUntil ([&] { return counter.count.load() == 1; }, 10000));
}
