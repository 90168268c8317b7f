#ifndef DVRNETSDK_H
#define DVRNETSDK_H
/* The C call surface of the tank family's device library, as this client uses it:
   calls in argument order, the records with their sizes and offsets. No implementation. */
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define NET_SDK_API __attribute__((visibility("default")))
#else
#define NET_SDK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results and sizes the client relies on. */
#define NET_SDK_ITEM_FOUND 85         /* FindNextRecDate / FindNextEvent: one item delivered */
#define NET_SDK_DEFAULT_PORT 6036
#define NET_SDK_NAT_PORT 80
#define NET_SDK_LOGIN_QR 1            /* LoginEx mode: QR identifier through the NAT host */
#define NET_SDK_USER_MODIFY 2         /* UserManage command */
#define NET_SDK_CONFIG_TIME 259       /* GetDVRConfig item: time configuration */
#define NET_SDK_REPLY_SIZE 65536      /* TransparentConfig reply buffer */
#define NET_SDK_CH_STATUS_SIZE 11008  /* GetDeviceCHStatus buffer: 64 records */
#define NET_SDK_PICTURE_SIZE 2097152  /* DownLoadPicture buffer */
#define NET_SDK_EVENT_ALL 0xFFFFFFFFu /* FindEvent type mask */

/* Error codes of GetLastError. */
#define NET_SDK_ERR_NONE 0
#define NET_SDK_ERR_PASSWORD 1
#define NET_SDK_ERR_NO_DEVICE 2
#define NET_SDK_ERR_BAD_HANDLE 3
#define NET_SDK_ERR_NOT_INIT 4
#define NET_SDK_ERR_COMMAND 5
#define NET_SDK_ERR_PARAMETER 6
#define NET_SDK_ERR_NO_USER 7
#define NET_SDK_ERR_USER_EXISTS 8
#define NET_SDK_ERR_NOT_FOUND 9
#define NET_SDK_ERR_REFUSED 10
#define NET_SDK_ERR_UNSUPPORTED 11
#define NET_SDK_ERR_OUT_OF_RANGE 12

#pragma pack(push, 1)

/* 16 bytes. Month and year bases depend on the call: searches and playback take
   month - 1 and year - 1900; the picture condition takes the calendar month and year. */
typedef struct tsSdkTime
{
    uint8_t second;
    uint8_t minute;
    uint8_t hour;
    uint8_t zero;
    uint8_t day;
    uint8_t month;
    uint16_t year;
    uint8_t reserved[8];
} tsSdkTime;

/* Device record filled by a login: 424 bytes, video channel count at 28. */
typedef struct tsSdkDeviceInfo
{
    uint8_t head[28];
    uint16_t videoChannels;
    uint8_t rest[394];
} tsSdkDeviceInfo;

/* Time configuration (item 259): 272 bytes, time-zone index at 6, daylight switch at 10. */
typedef struct tsSdkTimeConfig
{
    uint8_t head[6];
    uint8_t timeZone;
    uint8_t pad[3];
    uint8_t daylight;
    uint8_t rest[261];
} tsSdkTimeConfig;

/* One channel's status: 172 bytes, at most 64 in the 11008-byte buffer. */
typedef struct tsSdkChannelStatus
{
    uint16_t channel; /* from 0 */
    uint16_t online;  /* not 0 = online */
    uint32_t status;  /* 2 = flagged */
    char name[164];   /* Latin-1, NUL-terminated */
} tsSdkChannelStatus;

/* Recording date: day, month 1..12, calendar year. */
typedef struct tsSdkRecDate
{
    uint8_t day;
    uint8_t month;
    uint16_t year;
} tsSdkRecDate;

/* Recording event; the client reads its first 40 bytes. Kind: 2 schedule, 4 motion. */
typedef struct tsSdkEvent
{
    uint32_t channel;
    tsSdkTime start;
    tsSdkTime end;
    uint32_t kind;
    uint8_t reserved[24];
} tsSdkEvent;

/* Picture search condition: 56 bytes. */
typedef struct tsSdkPictureCondition
{
    uint32_t channel; /* channel - 1 */
    tsSdkTime start;
    tsSdkTime end;
    uint32_t one;
    uint32_t alsoOne;
    uint8_t zero[12];
} tsSdkPictureCondition;

/* A found picture: 36 bytes, passed back unchanged to the download. */
typedef struct tsSdkPictureRecord
{
    uint32_t channel;
    tsSdkTime time;
    uint32_t index;
    uint8_t reserved[12];
} tsSdkPictureRecord;

/* Download information: the picture's length first. */
typedef struct tsSdkPictureInfo
{
    uint32_t length;
    uint8_t reserved[12];
} tsSdkPictureInfo;

/* Frame record handed to the data callback. Kind: 1 video, 2 audio, 5 video format, 6 audio format. */
typedef struct tsSdkFrameInfo
{
    uint8_t head[8];
    uint32_t kind;
    uint32_t length;
    uint32_t keyFrame;
    uint32_t width;
    uint32_t height;
    uint8_t pad[12];
    uint64_t timeStampUs; /* microseconds since the epoch */
} tsSdkFrameInfo;

#pragma pack(pop)

/* Live play request: channel - 1, stream type (0 main, 1 sub), window (null), 1. */
typedef struct tsSdkLivePlay
{
    int32_t channel;
    int32_t streamType;
    void *window;
    int32_t one;
} tsSdkLivePlay;

typedef void (*tfSdkDataCallback)(int32_t anPlayHandle, const tsSdkFrameInfo *apFrame, const uint8_t *apData,
                                  void *apOwner);

NET_SDK_API int NET_SDK_Init(void);
NET_SDK_API int NET_SDK_Cleanup(void);

/* Login handle >= 0 on success. */
NET_SDK_API int32_t NET_SDK_Login(const char *apHost, uint16_t anPort, const char *apUser, const char *apPassword,
                                  tsSdkDeviceInfo *apDevice);
NET_SDK_API int32_t NET_SDK_LoginEx(const char *apNatHost, uint16_t anPort, const char *apUser,
                                    const char *apPassword, tsSdkDeviceInfo *apDevice, int32_t anMode,
                                    const char *apQrId);
NET_SDK_API int NET_SDK_Logout(int32_t anLogin);

/* The calling thread's last error; its text (null when there is none), the code written to apCode. */
NET_SDK_API uint32_t NET_SDK_GetLastError(void);
NET_SDK_API const char *NET_SDK_GetErrorMsg(uint32_t *apCode);

NET_SDK_API int NET_SDK_TransparentConfig(int32_t anLogin, const char *apRequest, const char *apCommand,
                                          char *apReply, uint32_t anReplySize, uint32_t *apReplyLen);
NET_SDK_API int NET_SDK_UserManage(int32_t anLogin, int32_t anCommand, const char *apOldName, int32_t anLevel,
                                   const char *apPassword, const char *apEmail, int32_t anChangePassword,
                                   const char *apNewName, int32_t anReserved);
NET_SDK_API int NET_SDK_GetDeviceCHStatus(int32_t anLogin, tsSdkChannelStatus *apBuffer, int32_t anBufferSize,
                                          int32_t *apCount);
NET_SDK_API int NET_SDK_GetDVRConfig(int32_t anLogin, uint32_t anItem, int32_t anChannel, void *apBuffer,
                                     uint32_t anBufferSize, uint32_t *apSize, int32_t anReserved);

/* Searches: handle >= 1; each Next call answers NET_SDK_ITEM_FOUND per item. */
NET_SDK_API int32_t NET_SDK_FindRecDate(int32_t anLogin);
NET_SDK_API int32_t NET_SDK_FindNextRecDate(int32_t anSearch, tsSdkRecDate *apDate);
NET_SDK_API int NET_SDK_FindRecDateClose(int32_t anSearch);
NET_SDK_API int32_t NET_SDK_FindEvent(int32_t anLogin, int32_t anChannel, uint32_t anTypes, tsSdkTime aStart,
                                      tsSdkTime aEnd);
NET_SDK_API int32_t NET_SDK_FindNextEvent(int32_t anSearch, tsSdkEvent *apEvent);
NET_SDK_API int NET_SDK_FindEventClose(int32_t anSearch);

NET_SDK_API int NET_SDK_SearchPictures(int32_t anLogin, const tsSdkPictureCondition *apCondition,
                                       int32_t anRecordSize, tsSdkPictureRecord *apPicture, int32_t *apCount);
NET_SDK_API int NET_SDK_DownLoadPicture(int32_t anLogin, const tsSdkPictureRecord *apPicture,
                                        tsSdkPictureInfo *apInfo, char *apBuffer, int32_t anBufferSize);

/* Play handle > 0 on success. */
NET_SDK_API int32_t NET_SDK_LivePlay(int32_t anLogin, const tsSdkLivePlay *apPlay, tfSdkDataCallback afCallback,
                                     void *apOwner);
NET_SDK_API int32_t NET_SDK_PlayBackByTimeEx(int32_t anLogin, const int32_t *apChannels, int32_t anChannels,
                                             tsSdkTime aStart, tsSdkTime aEnd, void *apWindow,
                                             int32_t anMainStream);
NET_SDK_API int NET_SDK_SetPlayDataCallBack(int32_t anPlay, tfSdkDataCallback afCallback, void *apOwner);
NET_SDK_API int NET_SDK_PlayBackControl(int32_t anPlay, int32_t anCommand, int32_t anValue, int32_t anReserved);
NET_SDK_API int NET_SDK_StopLivePlay(int32_t anPlay);
NET_SDK_API int NET_SDK_StopPlayBack(int32_t anPlay);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(tsSdkTime) == 16, "time record");
static_assert(sizeof(tsSdkDeviceInfo) == 424 && offsetof(tsSdkDeviceInfo, videoChannels) == 28, "device record");
static_assert(sizeof(tsSdkTimeConfig) == 272 && offsetof(tsSdkTimeConfig, timeZone) == 6 &&
                  offsetof(tsSdkTimeConfig, daylight) == 10,
              "time configuration");
static_assert(sizeof(tsSdkChannelStatus) == 172 && offsetof(tsSdkChannelStatus, name) == 8, "channel status");
static_assert(NET_SDK_CH_STATUS_SIZE / sizeof(tsSdkChannelStatus) == 64, "64 status records");
static_assert(offsetof(tsSdkEvent, start) == 4 && offsetof(tsSdkEvent, end) == 20 && offsetof(tsSdkEvent, kind) == 36,
              "event record");
static_assert(sizeof(tsSdkPictureCondition) == 56 && offsetof(tsSdkPictureCondition, one) == 36, "picture condition");
static_assert(sizeof(tsSdkPictureRecord) == 36, "picture record");
static_assert(offsetof(tsSdkFrameInfo, kind) == 8 && offsetof(tsSdkFrameInfo, length) == 12 &&
                  offsetof(tsSdkFrameInfo, keyFrame) == 16 && offsetof(tsSdkFrameInfo, width) == 20 &&
                  offsetof(tsSdkFrameInfo, height) == 24 && offsetof(tsSdkFrameInfo, timeStampUs) == 40,
              "frame record");
#endif

#endif
