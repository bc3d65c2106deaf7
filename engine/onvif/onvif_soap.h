// The SOAP operations the ONVIF client uses, for soapcpp2 at build time: WS-Discovery 2005/04
// Probe and ProbeMatches, and the device service's GetDeviceInformation under a WS-Security
// UsernameToken. The WS-* headers come from the gSOAP package; the build drops the SAML parts of
// wsse.h, which no call here sends or reads.
#import "wsdd10.h"
#import "wsse.h"

//gsoap tds schema namespace: http://www.onvif.org/ver10/device/wsdl
//gsoap tds schema elementForm: qualified
//gsoap tds service name: Device
//gsoap tds service method-style: document
//gsoap tds service method-encoding: literal
//gsoap tds service method-action: GetDeviceInformation http://www.onvif.org/ver10/device/wsdl/GetDeviceInformation

struct _tds__GetDeviceInformation {
};

struct _tds__GetDeviceInformationResponse {
  char* Manufacturer 1;
  char* Model 1;
  char* FirmwareVersion 1;
  char* SerialNumber 1;
  char* HardwareId 1;
};

int __tds__GetDeviceInformation(
    struct _tds__GetDeviceInformation* tds__GetDeviceInformation,
    struct _tds__GetDeviceInformationResponse* tds__GetDeviceInformationResponse);
